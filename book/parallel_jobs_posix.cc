/*
 * Runs a batch of jobs on POSIX threads, with job 0 on the caller, and counts the online
 * processors within 1 to kMaxJobs.
 */
#include <pthread.h>
#include <unistd.h>

#include "book/parallel_jobs.h"

namespace {

struct JobCall {
  JobFunction job;
  void* context;
  int32_t index;
};

void* RunJobCall(void* argument) {
  const JobCall* call = static_cast<const JobCall*>(argument);
  call->job(call->context, call->index);
  return nullptr;
}

constexpr int32_t kMaxJobs = 64;

}  // namespace

void RunJobs(JobFunction job, void* context, int32_t count) {
  if (count > kMaxJobs) count = kMaxJobs;
  JobCall calls[kMaxJobs];
  pthread_t threads[kMaxJobs];
  // A pthread_t has no portable value for "no thread", so these flags tell which threads to join
  // and which jobs to run here.
  bool started[kMaxJobs] = {};
  for (int32_t i = 1; i < count; ++i) {
    calls[i] = JobCall{job, context, i};
    started[i] = pthread_create(&threads[i], nullptr, RunJobCall, &calls[i]) == 0;
  }
  if (count > 0) job(context, 0);
  for (int32_t i = 1; i < count; ++i) {
    if (started[i]) {
      pthread_join(threads[i], nullptr);
    } else {
      job(context, i);
    }
  }
}

int32_t CountProcessors() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 1.
  return count < 1 ? 1 : count > kMaxJobs ? kMaxJobs : static_cast<int32_t>(count);
}
