// The little that parallel_jobs needs from the system: threads started and
// joined, counting semaphores, and the number of processors. One body per
// system.
#pragma once

#include <cstdint>

typedef void (*ThreadFunction)(void* argument);

struct SystemThread;
// A new thread running function(argument), or null when none can be started.
SystemThread* StartThread(ThreadFunction function, void* argument);
// Waits for the thread to end and releases it.
void JoinThread(SystemThread* thread);

struct SystemSemaphore;
// A semaphore with a count of 0, or null when none can be made.
SystemSemaphore* NewSemaphore();
void PostSemaphore(SystemSemaphore* semaphore);
// Waits until the count is above 0, then lowers it by one.
void WaitSemaphore(SystemSemaphore* semaphore);
void DeleteSemaphore(SystemSemaphore* semaphore);
