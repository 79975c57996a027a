#include "update/update_progress.h"

void RunProgress::Report(UpdateStep step, int32_t commandIndex, const char* targetName, int32_t section) {
  if (step == kStepCommandStarted) phase_ = kPhaseChanging;
  if (hook_ == nullptr) return;
  const UpdateProgress progress{commandIndex, step, section, targetName, percent_, phase_};
  hook_(context_, &progress);
}

void RunProgress::AddWork(uint64_t bytes, int32_t commandIndex, const char* targetName) {
  done_ += bytes;
  const int32_t percent = total_ == 0 ? 0 : static_cast<int32_t>(done_ >= total_ ? 99 : done_ * 100 / total_);
  if (percent <= percent_) return;
  percent_ = percent;
  Report(kStepWorkDone, commandIndex, targetName);
}

void RunProgress::Final() {
  percent_ = 100;
  phase_ = kPhaseCommitted;
  Report(kStepCommitted, -1, nullptr);
}
