// The wait for files that another program holds, on a fake clock and a fake
// file: the pauses and their bound, the hooks, what a wait that gives up
// says, and that nothing waits when nothing is held.
#include "update/hold_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FakeClock : public WaitClock {
 public:
  uint64_t NowMilliseconds() override { return now; }
  void Sleep(uint32_t milliseconds) override {
    pauses.push_back(milliseconds);
    now += milliseconds;
  }
  uint64_t now = 1000;
  std::vector<uint32_t> pauses;
};

// A file that another program holds until `freeAt` on the clock (never, when
// 0), and an operation on it that fails for another reason when `fails`.
struct FakeFile {
  FakeClock* clock;
  uint64_t freeAt = 0;
  bool fails = false;
  int tries = 0;

  static AttemptResult Try(void* context, const char** heldPath, FileError* error) {
    FakeFile& file = *static_cast<FakeFile*>(context);
    ++file.tries;
    if (file.fails) {
      error->code = 112;
      return kAttemptFailed;
    }
    if (file.freeAt != 0 && file.clock->now >= file.freeAt) return kAttemptDone;
    *heldPath = "C:\\Game\\book.bin";
    return kAttemptHeld;
  }
};

// What the hooks were told, and what the still-held hook answers, in order.
struct Hooks {
  std::vector<std::string> started, asked, ended;
  std::vector<bool> answers;
  FakeFile* file = nullptr;
  uint64_t letGoWhenAsked = 0;  // the holder lets go when asked this many times

  static void Started(void* context, const char* path) { static_cast<Hooks*>(context)->started.push_back(path); }
  static void Ended(void* context, const char* path, HoldEnd end, const char* holder) {
    const char* how = end == kHoldFreed ? "freed" : end == kHoldGaveUp ? "gave up" : "?";
    static_cast<Hooks*>(context)->ended.push_back(std::string(path) + ": " + how + " (" + holder + ")");
  }
  static bool StillHeld(void* context, const char* path, const char* /*holder*/) {
    Hooks& hooks = *static_cast<Hooks*>(context);
    hooks.asked.push_back(path);
    if (hooks.asked.size() == hooks.letGoWhenAsked) hooks.file->freeAt = hooks.file->clock->now;
    const size_t at = hooks.asked.size() - 1;
    return at < hooks.answers.size() && hooks.answers[at];
  }
};

HoldWait WaitOn(FakeClock* clock, Hooks* hooks, uint32_t bound = 10000) {
  HoldWait wait;
  wait.boundMilliseconds = bound;
  wait.clock = clock;
  wait.onHoldStarted = Hooks::Started;
  wait.onHoldEnded = Hooks::Ended;
  wait.onStillHeld = Hooks::StillHeld;
  wait.context = hooks;
  return wait;
}

uint64_t Sum(const std::vector<uint32_t>& pauses) {
  uint64_t sum = 0;
  for (uint32_t pause : pauses) sum += pause;
  return sum;
}

TEST(HoldWaitTest, NothingHeldNothingWaits) {
  FakeClock clock;
  Hooks hooks;
  FakeFile file{&clock, 1};  // free from the start
  FileError error;
  EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks), FakeFile::Try, &file, &error), kAttemptDone);
  EXPECT_EQ(file.tries, 1);
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_TRUE(hooks.started.empty());
  // A failure of another kind comes back at once too, with its code.
  file.fails = true;
  EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks), FakeFile::Try, &file, &error), kAttemptFailed);
  EXPECT_EQ(error.code, 112);
  EXPECT_FALSE(error.held);
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_TRUE(hooks.asked.empty());
}

// A brief hold: tried again after pauses that double from 10 ms up to 1 s,
// until the holder lets go; the progress hook hears of it once.
TEST(HoldWaitTest, ABriefHoldIsWaitedOut) {
  FakeClock clock;
  Hooks hooks;
  FakeFile file{&clock, clock.now + 2500};
  FileError error;
  EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks), FakeFile::Try, &file, &error), kAttemptDone);
  EXPECT_FALSE(error.held);
  EXPECT_EQ(clock.pauses, (std::vector<uint32_t>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  EXPECT_EQ(file.tries, 10);
  EXPECT_EQ(hooks.started, std::vector<std::string>{"C:\\Game\\book.bin"});
  EXPECT_TRUE(hooks.asked.empty());
}

// A hold that lasts: waited for exactly the bound, then the hook is asked;
// without an answer to wait again, the wait gives up and says which file in
// the error of the call that waited.
TEST(HoldWaitTest, ALongHoldIsAskedAboutAfterTheBound) {
  for (const uint32_t bound : {0u, 1u, 300u, 10000u}) {
    FakeClock clock;
    Hooks hooks;
    FakeFile file{&clock};
    FileError error;
    EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks, bound), FakeFile::Try, &file, &error), kAttemptHeld) << bound;
    EXPECT_EQ(Sum(clock.pauses), bound) << bound;
    EXPECT_EQ(hooks.asked.size(), 1u) << bound;
    EXPECT_TRUE(error.held) << bound;
    EXPECT_STREQ(error.heldPath, "C:\\Game\\book.bin");
    EXPECT_STREQ(error.holder, "") << "files are never held here, so no program is named";
  }
  // No hook: the same, without asking.
  FakeClock clock;
  FakeFile file{&clock};
  HoldWait wait;
  wait.clock = &clock;
  wait.boundMilliseconds = 500;
  FileError error;
  EXPECT_EQ(WaitWhileHeld(wait, FakeFile::Try, &file, &error), kAttemptHeld);
  EXPECT_EQ(Sum(clock.pauses), 500u);
  EXPECT_TRUE(error.held);
}

// Asked again and again: each "wait again" tries at once (the player may have
// closed the program) and then waits another bound; the hold ends the wait
// as soon as it ends.
TEST(HoldWaitTest, WaitingAgainTriesAtOnceThenWaitsAnotherBound) {
  FakeClock clock;
  Hooks hooks;
  FakeFile file{&clock};
  hooks.file = &file;
  hooks.answers = {true, true, false};
  FileError error;
  EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks, 1000), FakeFile::Try, &file, &error), kAttemptHeld);
  EXPECT_EQ(hooks.asked.size(), 3u);
  EXPECT_EQ(Sum(clock.pauses), 3000u);
  EXPECT_TRUE(error.held);

  FakeClock again;
  Hooks letsGo;
  FakeFile held{&again};
  letsGo.file = &held;
  letsGo.answers = {true};
  letsGo.letGoWhenAsked = 1;  // the player closes the program, then presses OK
  FileError letGo;
  EXPECT_EQ(WaitWhileHeld(WaitOn(&again, &letsGo, 1000), FakeFile::Try, &held, &letGo), kAttemptDone);
  EXPECT_EQ(Sum(again.pauses), 1000u) << "no pause after the answer";
  EXPECT_FALSE(letGo.held);
}

// Every wait that begins is told to end, once, with how: the holder let go
// (also where the try then fails for another reason), or the wait gave up.
// An operation that finds nothing held tells neither.
TEST(HoldWaitTest, EveryWaitThatBeginsIsToldToEnd) {
  const std::string freed = "C:\\Game\\book.bin: freed ()";
  const std::string gaveUp = "C:\\Game\\book.bin: gave up ()";
  const struct {
    const char* label;
    uint64_t freeAfter;  // the holder lets go this long after the start (never: 0)
    bool failsOnceFree;  // the try then fails for another reason
    std::vector<bool> answers;
    uint64_t letGoWhenAsked;
    AttemptResult result;
    std::vector<std::string> ended;
  } cases[] = {
      {"nothing held", 0, false, {}, 0, kAttemptDone, {}},
      {"a brief hold", 300, false, {}, 0, kAttemptDone, {freed}},
      {"a brief hold, then another failure", 300, true, {}, 0, kAttemptFailed, {freed}},
      {"a long hold, given up", 0, false, {false}, 0, kAttemptHeld, {gaveUp}},
      {"waited for again, given up", 0, false, {true, false}, 0, kAttemptHeld, {gaveUp}},
      {"waited for again, let go", 0, false, {true}, 1, kAttemptDone, {freed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClock clock;
    Hooks hooks;
    const bool held = c.freeAfter != 0 || c.answers.size() > 0;
    FakeFile file{&clock, held ? (c.freeAfter != 0 ? clock.now + c.freeAfter : 0) : 1};
    hooks.file = &file;
    hooks.answers = c.answers;
    hooks.letGoWhenAsked = c.letGoWhenAsked;
    struct FailsOnceFree {
      FakeFile* file;
      bool fails;
      static AttemptResult Try(void* context, const char** heldPath, FileError* error) {
        FailsOnceFree& self = *static_cast<FailsOnceFree*>(context);
        const AttemptResult result = FakeFile::Try(self.file, heldPath, error);
        if (result != kAttemptDone || !self.fails) return result;
        error->code = 5;
        return kAttemptFailed;
      }
    } attempt{&file, c.failsOnceFree};
    FileError error;
    EXPECT_EQ(WaitWhileHeld(WaitOn(&clock, &hooks, 1000), FailsOnceFree::Try, &attempt, &error), c.result);
    EXPECT_EQ(hooks.started.size(), c.ended.size());
    EXPECT_EQ(hooks.ended, c.ended);
  }
}

}  // namespace
