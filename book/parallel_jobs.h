// Running independent jobs on the machine's cores: a batch of jobs at once
// (RunJobs), or a pipeline that runs jobs as they are handed over while the
// caller prepares the next ones and collects finished ones in order
// (JobPipeline).
//
// Generic: it knows nothing of books, only of functions called with an index
// on other threads (its system calls in system_threads.h). It lives in book/
// because the book rewrite was its first user; the package builder in tools/
// uses it too, and any other module may.
#pragma once

#include <atomic>
#include <cstdint>

typedef void (*JobFunction)(void* context, int32_t index);

// The most threads either runs, and the most processors counted.
constexpr int32_t kMaxJobs = 64;

// Calls job(context, i) for i = 0 to count - 1 (at most kMaxJobs), each on its
// own thread (job 0 on the calling thread), and returns when all have
// finished. A job whose thread cannot be started runs on the calling thread
// instead, so every job always runs exactly once.
void RunJobs(JobFunction job, void* context, int32_t count);

// The number of processors the system offers this process, 1 to kMaxJobs.
int32_t CountProcessors();

struct SystemSemaphore;
struct SystemThread;

// Jobs 0, 1, 2, ... are handed over one at a time (Submit) and run as soon as
// one of `workers` threads is free; the caller collects them in the same order
// (Collect), waiting for each to finish. At most `depth` jobs (1 to kMaxJobs)
// may be handed over and not yet collected. With no worker (0 asked for, or
// none can be started) each job runs on the calling thread as it is handed
// over.
class JobPipeline {
 public:
  JobPipeline(JobFunction job, void* context, int32_t workers, int32_t depth);
  // Waits for every job handed over, then ends the threads.
  ~JobPipeline();
  JobPipeline(const JobPipeline&) = delete;
  JobPipeline& operator=(const JobPipeline&) = delete;

  // Hands over the next job; returns its index.
  int32_t Submit();
  // Waits for the oldest job not yet collected; returns its index.
  int32_t Collect();

 private:
  static void Work(void* pipeline);

  JobFunction job_;
  void* context_;
  int32_t depth_;
  int32_t submitted_ = 0;
  int32_t collected_ = 0;
  int32_t workerCount_ = 0;
  std::atomic<int32_t> nextJob_{0};
  std::atomic<bool> stopping_{false};
  SystemSemaphore* ready_ = nullptr;      // one post per job handed over
  SystemSemaphore* done_[kMaxJobs] = {};  // per slot: its job finished
  SystemThread* workers_[kMaxJobs] = {};
};
