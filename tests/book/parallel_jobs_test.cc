#include "book/parallel_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Recorder {
  std::vector<std::atomic<int32_t>> runs = std::vector<std::atomic<int32_t>>(200);
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> mostAtOnce{0};
  std::atomic<int32_t> finished{0};
};

void RecordJob(void* context, int32_t index) {
  Recorder* recorder = static_cast<Recorder*>(context);
  const int32_t now = ++recorder->running;
  int32_t most = recorder->mostAtOnce.load();
  while (now > most && !recorder->mostAtOnce.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::microseconds(index % 7 * 200));
  ++recorder->runs[index];
  --recorder->running;
  ++recorder->finished;
}

// Every job runs once, is finished when it is collected, comes back in the
// order handed over, and no more run at once than there are workers.
TEST(JobPipelineTest, RunsEachJobOnceAndCollectsInOrder) {
  for (int32_t workers : {0, 1, 2, 5}) {
    for (int32_t depth : {1, 3, 8}) {
      Recorder recorder;
      JobPipeline pipeline(RecordJob, &recorder, workers, depth);
      constexpr int32_t kJobs = 60;
      int32_t submitted = 0;
      for (int32_t expected = 0; expected < kJobs; ++expected) {
        while (submitted < kJobs && submitted - expected < depth) EXPECT_EQ(pipeline.Submit(), submitted++);
        EXPECT_EQ(pipeline.Collect(), expected);
        EXPECT_EQ(recorder.runs[expected].load(), 1) << workers << " workers, depth " << depth;
      }
      for (int32_t i = 0; i < kJobs; ++i) EXPECT_EQ(recorder.runs[i].load(), 1);
      EXPECT_LE(recorder.mostAtOnce.load(), std::max(workers, 1));
      EXPECT_LE(recorder.mostAtOnce.load(), depth);
    }
  }
}

// A caller that stops early (a failing job) leaves jobs handed over and not
// collected: the pipeline waits for them before it goes, so that nothing they
// use is released under them.
TEST(JobPipelineTest, EndingWaitsForJobsHandedOver) {
  Recorder recorder;
  {
    JobPipeline pipeline(RecordJob, &recorder, 2, 6);
    for (int32_t i = 0; i < 6; ++i) pipeline.Submit();
    pipeline.Collect();
  }
  EXPECT_EQ(recorder.finished.load(), 6);
  EXPECT_EQ(recorder.running.load(), 0);
}

TEST(RunJobsTest, RunsEveryJobOnce) {
  for (int32_t count : {0, 1, 2, 9}) {
    Recorder recorder;
    RunJobs(RecordJob, &recorder, count);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(recorder.runs[i].load(), i < count ? 1 : 0) << count;
  }
}

}  // namespace
