// Why a file call failed, filled in by the call itself: each call is handed
// its own (or null where its caller does not ask why), so that nothing about
// a failure outlives the call or is shared between runs.
#pragma once

#include <cstdint>

constexpr int32_t kHeldPathSize = 1024;
constexpr int32_t kHolderNameSize = 256;

struct FileError {
  // errno, or GetLastError() on Windows, as the failing call left it; 0 when
  // none applies (the system gave no code).
  int32_t code = 0;
  // Another program held a file of the call past the engine's wait, which
  // gave up (update/hold_wait.h): that file and the program, as the system
  // names it ("" where it cannot say). Cut to fit.
  bool held = false;
  char heldPath[kHeldPathSize] = {};
  char holder[kHolderNameSize] = {};
};
