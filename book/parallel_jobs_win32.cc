/*
 * Runs a batch of jobs on Windows threads, with job 0 on the caller, and reports the processor
 * count within 1 to kMaxJobs.
 */
#include <windows.h>
#include <process.h>

#include "book/parallel_jobs.h"

namespace {

struct JobCall {
  JobFunction job;
  void* context;
  int32_t index;
};

unsigned __stdcall RunJobCall(void* argument) {
  const JobCall* call = static_cast<const JobCall*>(argument);
  call->job(call->context, call->index);
  return 0;
}

constexpr int32_t kMaxJobs = 64;

}  // namespace

void RunJobs(JobFunction job, void* context, int32_t count) {
  if (count > kMaxJobs) count = kMaxJobs;
  JobCall calls[kMaxJobs];
  HANDLE threads[kMaxJobs] = {};
  for (int32_t i = 1; i < count; ++i) {
    calls[i] = JobCall{job, context, i};
    // _beginthreadex returns 0 on failure, which leaves a null handle and sends the job to the
    // calling thread below.
    threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunJobCall, &calls[i], 0, nullptr));
  }
  if (count > 0) job(context, 0);
  for (int32_t i = 1; i < count; ++i) {
    if (threads[i] != nullptr) {
      WaitForSingleObject(threads[i], INFINITE);
      // A handle from _beginthreadex stays open after its thread ends, so it has to be closed
      // here.
      CloseHandle(threads[i]);
    } else {
      job(context, i);
    }
  }
}

int32_t CountProcessors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD count = info.dwNumberOfProcessors;
  return count < 1 ? 1 : count > kMaxJobs ? kMaxJobs : static_cast<int32_t>(count);
}
