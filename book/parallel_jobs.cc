/*
 * Spreads calls of one function over several threads, either as a batch joined before returning or
 * through a pipeline of lasting workers. In the pipeline, Submit posts ready_, a worker claims the
 * next index, runs that job and posts the semaphore of slot index % depth_, on which Collect
 * waits. Submit and Collect keep plain counters, so they must not be called from two threads at
 * once.
 */
#include "book/parallel_jobs.h"

#include "book/system_threads.h"

namespace {

struct JobCall {
  JobFunction job;
  void* context;
  int32_t index;
};

void RunJobCall(void* argument) {
  const JobCall* call = static_cast<const JobCall*>(argument);
  call->job(call->context, call->index);
}

}  // namespace

void RunJobs(JobFunction job, void* context, int32_t count) {
  if (count > kMaxJobs) count = kMaxJobs;
  JobCall calls[kMaxJobs];
  SystemThread* threads[kMaxJobs] = {};
  for (int32_t i = 1; i < count; ++i) {
    calls[i] = JobCall{job, context, i};
    threads[i] = StartThread(RunJobCall, &calls[i]);
  }
  if (count > 0) job(context, 0);
  for (int32_t i = 1; i < count; ++i) {
    if (threads[i] != nullptr) {
      JoinThread(threads[i]);
    } else {
      job(context, i);
    }
  }
}

JobPipeline::JobPipeline(JobFunction job, void* context, int32_t workers, int32_t depth)
    : job_(job),
      context_(context),
      depth_(depth < 1          ? 1
             : depth > kMaxJobs ? kMaxJobs
                                : depth) {
  if (workers > kMaxJobs) workers = kMaxJobs;
  if (workers <= 0) return;
  ready_ = NewSemaphore();
  bool made = ready_ != nullptr;
  // The first semaphore that cannot be made ends the setup before a worker starts, so workerCount_
  // stays 0 and Submit runs the jobs itself.
  for (int32_t slot = 0; made && slot < depth_; ++slot) made = (done_[slot] = NewSemaphore()) != nullptr;
  while (made && workerCount_ < workers) {
    SystemThread* worker = StartThread(Work, this);
    if (worker == nullptr) break;
    workers_[workerCount_++] = worker;
  }
}

JobPipeline::~JobPipeline() {
  while (collected_ < submitted_) Collect();
  // Every job handed over has been taken and has finished: what the workers
  // wake up to now is the end.
  stopping_.store(true);
  // stopping_ must be set before these posts, or a woken worker would claim a job that was never
  // handed over. Each worker takes one post and returns.
  for (int32_t i = 0; i < workerCount_; ++i) PostSemaphore(ready_);
  for (int32_t i = 0; i < workerCount_; ++i) JoinThread(workers_[i]);
  for (SystemSemaphore* done : done_) {
    if (done != nullptr) DeleteSemaphore(done);
  }
  if (ready_ != nullptr) DeleteSemaphore(ready_);
}

void JobPipeline::Work(void* argument) {
  JobPipeline* pipeline = static_cast<JobPipeline*>(argument);
  for (;;) {
    WaitSemaphore(pipeline->ready_);
    if (pipeline->stopping_.load()) return;
    // One post per job handed over: the job this wake-up stands for has been
    // handed over completely.
    const int32_t index = pipeline->nextJob_.fetch_add(1);
    pipeline->job_(pipeline->context_, index);
    // Job 5 at depth 4 posts slot 1, where Collect waits for it. Job 9 shares that slot, so it may
    // be handed over only once job 5 is collected.
    PostSemaphore(pipeline->done_[index % pipeline->depth_]);
  }
}

int32_t JobPipeline::Submit() {
  const int32_t index = submitted_++;
  if (workerCount_ == 0) {
    job_(context_, index);
  } else {
    PostSemaphore(ready_);
  }
  return index;
}

int32_t JobPipeline::Collect() {
  const int32_t index = collected_++;
  if (workerCount_ > 0) WaitSemaphore(done_[index % depth_]);
  return index;
}
