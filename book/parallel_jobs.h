// Running a few independent jobs at once on the machine's cores, with nothing
// but thread creation and joining (no locks, no queues).
#pragma once

#include <cstdint>

typedef void (*JobFunction)(void* context, int32_t index);

// Calls job(context, i) for i = 0 to count - 1, each on its own thread (job 0
// on the calling thread), and returns when all have finished. A job whose
// thread cannot be started runs on the calling thread instead, so every job
// always runs exactly once.
void RunJobs(JobFunction job, void* context, int32_t count);

// The number of processors the system offers this process, at least 1.
int32_t CountProcessors();
