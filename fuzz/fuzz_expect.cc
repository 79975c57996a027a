/*
 * Turns a broken expectation into an abort, which a fuzzer records as a crash.
 */
#include "fuzz/fuzz_expect.h"

#include <cstdio>
#include <cstdlib>

void FuzzExpect(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "fuzz finding: %s\n", what);
  abort();
}
