// Runs a command and reports the most resident memory that its process held,
// across every program it became by exec (a Wine launcher becomes the
// preloader, qemu-i386 and the Windows program in one process). Processes that
// it starts and does not wait for (Wine's server and services) are not counted.
//
//   korvane_peak_memory FILE COMMAND [ARG...]
//
// Writes the peak in KiB to FILE and exits with the command's exit status (128
// plus the signal's number when a signal ended it).
#include <cstdio>

#include "tests/test_util.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: korvane_peak_memory FILE COMMAND [ARG...]\n");
    return 2;
  }
  const MeasuredRun run = RunMeasuringMemory(argv + 2, nullptr);
  if (run.status < 0) {
    fprintf(stderr, "korvane_peak_memory: %s could not be run\n", argv[2]);
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr || fprintf(out, "%ld\n", run.peakKib) < 0 || fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return run.status;
}
