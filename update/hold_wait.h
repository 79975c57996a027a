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

#include "stream/file_error.h"

// What one try of a file operation came to.
enum AttemptResult : int32_t {
  kAttemptDone = 0,
  kAttemptHeld = 1,     // another program holds the file (see heldPath)
  kAttemptFailed = -1,  // any other failure: the try has set error->code
};

// One try of an operation. On kAttemptHeld it sets `*heldPath` to the path of
// the file that is held (the operation may touch two); on any failure it sets
// `error->code`.
typedef AttemptResult (*FileAttempt)(void* context, const char** heldPath, FileError* error);

// Time, for the waits: the system's, or a test's.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual uint64_t NowMilliseconds() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The system's clock (a monotonic one) and sleep.
WaitClock* SystemWaitClock();

// How a wait for a held file ended.
enum HoldEnd : int32_t {
  kHoldNotEnded = 0,  // no wait ended (a progress report of another step)
  // The holder let go: the operation went on (and may yet fail for another
  // reason).
  kHoldFreed = 1,
  // The file stayed held and the wait gave up on it: the operation fails
  // with FileError::held.
  kHoldGaveUp = 2,
};

// Told when an operation first finds a file held, for a progress line.
typedef void (*HoldStartedHook)(void* context, const char* path);
// Told when that wait ends, once for every wait that began: how it ended, and
// `holder`, the program that held the file as the system named it when the
// wait asked after the bound ("" where it never asked, or the system cannot
// say).
typedef void (*HoldEndedHook)(void* context, const char* path, HoldEnd end, const char* holder);
// Asked when a file stays held past the bound; `holder` names the program
// that holds it where the system can say ("" where not). True waits another
// bound, false gives up.
typedef bool (*StillHeldHook)(void* context, const char* path, const char* holder);

// How a run waits for held files: handed to each file call that may wait.
struct HoldWait {
  uint32_t boundMilliseconds = 10000;
  HoldStartedHook onHoldStarted = nullptr;
  HoldEndedHook onHoldEnded = nullptr;
  StillHeldHook onStillHeld = nullptr;  // null: give up after the bound
  void* context = nullptr;
  WaitClock* clock = nullptr;  // null: SystemWaitClock()
};

// Runs `attempt` until it is done, fails for another reason than a hold, or
// its file stays held and `wait`'s hook (or its absence) gives up: then
// kAttemptHeld, with `error` (not null) saying which file and which program.
AttemptResult WaitWhileHeld(const HoldWait& wait, FileAttempt attempt, void* context, FileError* error);

// The program that holds `path`, as the system names it, into `name`; false
// when the system cannot say (always so where files are never held).
bool DescribeFileHolder(const char* path, char* name, int32_t nameSize);
