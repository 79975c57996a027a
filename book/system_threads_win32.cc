/*
 * Builds threads and semaphores on Win32 handles, each kept in a heap record that its join or
 * delete call frees. RunThread reads the function and argument from the record, so the record must
 * outlive the thread.
 */
#include <process.h>
#include <windows.h>

#include <new>

#include "book/parallel_jobs.h"
#include "book/system_threads.h"

struct SystemThread {
  HANDLE handle;
  ThreadFunction function;
  void* argument;
};

struct SystemSemaphore {
  HANDLE handle;
};

namespace {

unsigned __stdcall RunThread(void* argument) {
  SystemThread* thread = static_cast<SystemThread*>(argument);
  thread->function(thread->argument);
  return 0;
}

}  // namespace

SystemThread* StartThread(ThreadFunction function, void* argument) {
  SystemThread* thread = new (std::nothrow) SystemThread{nullptr, function, argument};
  if (thread == nullptr) return nullptr;
  // The new thread may run before the handle is stored here, which does no harm because RunThread
  // never reads it. _beginthreadex gives 0 on failure, and its handle stays open until JoinThread
  // closes it.
  thread->handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunThread, thread, 0, nullptr));
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(SystemThread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  // Closing the handle does not end the thread, so the wait has to come first.
  CloseHandle(thread->handle);
  delete thread;
}

SystemSemaphore* NewSemaphore() {
  SystemSemaphore* semaphore = new (std::nothrow) SystemSemaphore{nullptr};
  if (semaphore == nullptr) return nullptr;
  // Starts at 0 with the largest LONG as its limit; a release beyond the limit would fail and
  // leave the count unchanged.
  semaphore->handle = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (semaphore->handle == nullptr) {
    delete semaphore;
    return nullptr;
  }
  return semaphore;
}

void PostSemaphore(SystemSemaphore* semaphore) { ReleaseSemaphore(semaphore->handle, 1, nullptr); }

void WaitSemaphore(SystemSemaphore* semaphore) { WaitForSingleObject(semaphore->handle, INFINITE); }

void DeleteSemaphore(SystemSemaphore* semaphore) {
  CloseHandle(semaphore->handle);
  delete semaphore;
}

int32_t CountProcessors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD count = info.dwNumberOfProcessors;
  return count < 1 ? 1 : count > kMaxJobs ? kMaxJobs : static_cast<int32_t>(count);
}
