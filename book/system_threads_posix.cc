/*
 * Builds threads and semaphores on pthreads and unnamed POSIX semaphores. StartThread hands a heap
 * record to RunThread, which calls the wanted function from it; JoinThread frees the record only
 * after the thread has ended, so a started thread needs exactly one join.
 */
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "book/parallel_jobs.h"
#include "book/system_threads.h"

struct SystemThread {
  pthread_t thread;
  ThreadFunction function;
  void* argument;
};

struct SystemSemaphore {
  sem_t semaphore;
};

namespace {

void* RunThread(void* argument) {
  SystemThread* thread = static_cast<SystemThread*>(argument);
  thread->function(thread->argument);
  return nullptr;
}

}  // namespace

SystemThread* StartThread(ThreadFunction function, void* argument) {
  SystemThread* thread = new (std::nothrow) SystemThread{pthread_t(), function, argument};
  // When pthread_create fails, no thread holds the record, so it is freed here.
  if (thread != nullptr && pthread_create(&thread->thread, nullptr, RunThread, thread) != 0) {
    delete thread;
    thread = nullptr;
  }
  return thread;
}

void JoinThread(SystemThread* thread) {
  pthread_join(thread->thread, nullptr);
  delete thread;
}

SystemSemaphore* NewSemaphore() {
  SystemSemaphore* semaphore = new (std::nothrow) SystemSemaphore;
  if (semaphore != nullptr && sem_init(&semaphore->semaphore, 0, 0) != 0) {
    delete semaphore;
    semaphore = nullptr;
  }
  return semaphore;
}

void PostSemaphore(SystemSemaphore* semaphore) { sem_post(&semaphore->semaphore); }

void WaitSemaphore(SystemSemaphore* semaphore) {
  // A signal can end sem_wait with EINTR before the count is lowered; returning then would let the
  // caller go on without a post.
  while (sem_wait(&semaphore->semaphore) != 0 && errno == EINTR) {
  }
}

void DeleteSemaphore(SystemSemaphore* semaphore) {
  sem_destroy(&semaphore->semaphore);
  delete semaphore;
}

int32_t CountProcessors() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, which becomes 1.
  return count < 1 ? 1 : count > kMaxJobs ? kMaxJobs : static_cast<int32_t>(count);
}
