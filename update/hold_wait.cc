#include "update/hold_wait.h"

#include <cstdio>

namespace {

constexpr uint32_t kFirstPause = 10;
constexpr uint32_t kLongestPause = 1000;

const HoldWait kDefaultWait;
const HoldWait* current = &kDefaultWait;

// The file and holder of the last wait that gave up.
struct GivenUp {
  bool pending = false;
  char path[1024] = {};
  char holder[256] = {};
} givenUp;

void CopyText(char* to, int32_t size, const char* from) {
  if (size > 0) snprintf(to, static_cast<size_t>(size), "%s", from);
}

}  // namespace

AttemptResult WaitWhileHeld(const HoldWait& wait, FileAttempt attempt, void* context) {
  WaitClock* clock = wait.clock != nullptr ? wait.clock : SystemWaitClock();
  const char* held = nullptr;
  AttemptResult result = attempt(context, &held);
  if (result != kAttemptHeld) return result;
  if (wait.onHoldStarted != nullptr) wait.onHoldStarted(wait.context, held);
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
      result = attempt(context, &held);
      if (result != kAttemptHeld) return result;
    }
    char holder[256] = "";
    DescribeFileHolder(held, holder, sizeof holder);
    if (wait.onStillHeld == nullptr || !wait.onStillHeld(wait.context, held, holder)) {
      givenUp.pending = true;
      CopyText(givenUp.path, sizeof givenUp.path, held);
      CopyText(givenUp.holder, sizeof givenUp.holder, holder);
      return kAttemptHeld;
    }
    // Asked to wait again: the holder may have let go already.
    result = attempt(context, &held);
    if (result != kAttemptHeld) return result;
  }
}

bool IsHoldError(uint32_t windowsError, bool heldNow) {
  constexpr uint32_t kAccessDenied = 5, kSharingViolation = 32, kLockViolation = 33;
  return windowsError == kSharingViolation || windowsError == kLockViolation ||
         (windowsError == kAccessDenied && heldNow);
}

const HoldWait& CurrentHoldWait() { return *current; }

ScopedHoldWait::ScopedHoldWait(const HoldWait& wait) : wait_(wait), previous_(current) {
  current = &wait_;
  givenUp.pending = false;
}

ScopedHoldWait::~ScopedHoldWait() { current = previous_; }

bool TakeGivenUpHold(char* path, int32_t pathSize, char* holder, int32_t holderSize) {
  if (!givenUp.pending) return false;
  givenUp.pending = false;
  CopyText(path, pathSize, givenUp.path);
  CopyText(holder, holderSize, givenUp.holder);
  return true;
}
