#include "update/hold_wait.h"

#include <cstdio>

namespace {

constexpr uint32_t kFirstPause = 10;
constexpr uint32_t kLongestPause = 1000;

void CopyText(char* to, int32_t size, const char* from) {
  if (size > 0) snprintf(to, static_cast<size_t>(size), "%s", from);
}

// Tells `wait`'s hook that the wait for `held` is over, and passes `result` on.
AttemptResult EndHold(const HoldWait& wait, const char* held, HoldEnd end, const char* holder, AttemptResult result) {
  if (wait.onHoldEnded != nullptr) wait.onHoldEnded(wait.context, held, end, holder);
  return result;
}

}  // namespace

AttemptResult WaitWhileHeld(const HoldWait& wait, FileAttempt attempt, void* context, FileError* error) {
  WaitClock* clock = wait.clock != nullptr ? wait.clock : SystemWaitClock();
  const char* held = nullptr;
  AttemptResult result = attempt(context, &held, error);
  if (result != kAttemptHeld) return result;
  if (wait.onHoldStarted != nullptr) wait.onHoldStarted(wait.context, held);
  // The program that holds the file, once the wait has asked after a bound.
  char holder[kHolderNameSize] = "";
  for (;;) {
    const uint64_t start = clock->NowMilliseconds();
    uint32_t pause = kFirstPause;
    for (;;) {
      const uint64_t waited = clock->NowMilliseconds() - start;
      if (waited >= wait.boundMilliseconds) break;
      // The last pause ends at the bound, not beyond it.
      const uint64_t left = wait.boundMilliseconds - waited;
      clock->Sleep(static_cast<uint32_t>(pause < left ? pause : left));
      pause = pause * 2 < kLongestPause ? pause * 2 : kLongestPause;
      result = attempt(context, &held, error);
      if (result != kAttemptHeld) return EndHold(wait, held, kHoldFreed, holder, result);
    }
    DescribeFileHolder(held, holder, sizeof holder);
    if (wait.onStillHeld == nullptr || !wait.onStillHeld(wait.context, held, holder)) {
      error->held = true;
      CopyText(error->heldPath, sizeof error->heldPath, held);
      CopyText(error->holder, sizeof error->holder, holder);
      return EndHold(wait, held, kHoldGaveUp, holder, kAttemptHeld);
    }
    // Asked to wait again: the holder may have let go already.
    result = attempt(context, &held, error);
    if (result != kAttemptHeld) return EndHold(wait, held, kHoldFreed, holder, result);
  }
}
