// Waiting for files that another program holds.
//
// On Windows a file that another program has open without sharing its
// deletion (on-access scanners and indexers do this to every new file for a
// moment; a running game holds its books) cannot be renamed, replaced or
// deleted, and a file opened without sharing cannot be opened at all. Every
// file operation of the engine that finds its file held is tried again, with
// a pause that grows from 10 ms to 1 s, for at most the wait's bound (10 s
// unless the run sets it); then the wait's hook is asked whether to wait
// again. An operation whose file is not held never waits. Elsewhere files are
// not held this way, and the operations never find one held.
#pragma once

#include <cstdint>

// What one try of a file operation came to.
enum AttemptResult : int32_t {
  kAttemptDone = 0,
  kAttemptHeld = 1,     // another program holds the file (see heldPath)
  kAttemptFailed = -1,  // any other failure: LastFileError() says why
};

// One try of an operation. On kAttemptHeld it sets `*heldPath` to the path of
// the file that is held (the operation may touch two).
typedef AttemptResult (*FileAttempt)(void* context, const char** heldPath);

// Time, for the waits: the system's, or a test's.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual uint64_t NowMilliseconds() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The system's clock (a monotonic one) and sleep.
WaitClock* SystemWaitClock();

// Told when an operation first finds a file held, for a progress line.
typedef void (*HoldStartedHook)(void* context, const char* path);
// Asked when a file stays held past the bound; `holder` names the program
// that holds it where the system can say ("" where not). True waits another
// bound, false gives up.
typedef bool (*StillHeldHook)(void* context, const char* path, const char* holder);

struct HoldWait {
  uint32_t boundMilliseconds = 10000;
  HoldStartedHook onHoldStarted = nullptr;
  StillHeldHook onStillHeld = nullptr;  // null: give up after the bound
  void* context = nullptr;
  WaitClock* clock = nullptr;  // null: SystemWaitClock()
};

// Runs `attempt` until it is done, fails for another reason than a hold, or
// its file stays held and `wait`'s hook (or its absence) gives up: then
// kAttemptHeld, and the file and its holder are kept for TakeGivenUpHold.
AttemptResult WaitWhileHeld(const HoldWait& wait, FileAttempt attempt, void* context);

// Whether a Windows error of a file call means that another program holds the
// file: a sharing or a lock violation always does; access denied (which
// replacing a held file gives) only when the file is held now (`heldNow`), as
// a read-only file or a missing right gives it too.
bool IsHoldError(uint32_t windowsError, bool heldNow);

// The wait that the engine's file operations use: the one that a
// ScopedHoldWait set for the run under way, or else the default (10 s, no
// hooks).
const HoldWait& CurrentHoldWait();

// Sets the engine's wait for as long as it lives; the one before it comes
// back afterwards.
class ScopedHoldWait {
 public:
  explicit ScopedHoldWait(const HoldWait& wait);
  ~ScopedHoldWait();
  ScopedHoldWait(const ScopedHoldWait&) = delete;
  ScopedHoldWait& operator=(const ScopedHoldWait&) = delete;

 private:
  HoldWait wait_;
  const HoldWait* previous_;
};

// The file that the last wait gave up on, and the program that held it
// ("" where the system could not say): true once after each such wait, with
// both copied, cut to fit; false when no wait has given up since.
bool TakeGivenUpHold(char* path, int32_t pathSize, char* holder, int32_t holderSize);

// The program that holds `path`, as the system names it, into `name`; false
// when the system cannot say (always so where files are never held).
bool DescribeFileHolder(const char* path, char* name, int32_t nameSize);
