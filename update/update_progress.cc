/*
 * Keeps a run's percent and phase and stamps both on each report, so the hook learns them with any
 * step. AddWork raises the percent up to 99, and Final alone sets 100.
 */
#include "update/update_progress.h"

void ProgressReporter::Send(const UpdateProgress& progress) const {
  if (hook_ != nullptr) hook_(context_, &progress);
}

void ProgressReporter::Report(UpdateStep step, int32_t commandIndex, const char* targetName, int32_t section) {
  if (step == kStepCommandStarted) phase_ = kPhaseChanging;
  Send(UpdateProgress{commandIndex, step, section, targetName, percent_, phase_, kHoldNotEnded, nullptr});
}

void ProgressReporter::ReportWaitEnded(const char* name, HoldEnd end, const char* holder) {
  Send(UpdateProgress{-1, kStepWaitEnded, -1, name, percent_, phase_, end, holder});
}

void ProgressReporter::AddWork(uint64_t bytes, int32_t commandIndex, const char* targetName) {
  done_ += bytes;
  // With a total of 200, 50 bytes done give 25; a total of 0 stays at 0.
  const int32_t percent = total_ == 0 ? 0 : static_cast<int32_t>(done_ >= total_ ? 99 : done_ * 100 / total_);
  // Work too small to raise the whole percent is counted but not reported.
  if (percent <= percent_) return;
  percent_ = percent;
  Report(kStepWorkDone, commandIndex, targetName);
}

void ProgressReporter::Final() {
  percent_ = 100;
  phase_ = kPhaseCommitted;
  Report(kStepCommitted, -1, nullptr);
}
