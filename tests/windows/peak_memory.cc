// Runs a command and reports the most resident memory that its process held,
// across every program it became by exec (a Wine launcher becomes the
// preloader, qemu-i386 and the Windows program in one process). Processes that
// it starts and does not wait for (Wine's server and services) are not counted.
//
//   korvane_peak_memory FILE COMMAND [ARG...]
//
// Writes the peak in KiB to FILE and exits with the command's exit status (128
// plus the signal's number when a signal ended it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: korvane_peak_memory FILE COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("korvane_peak_memory: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  pid_t waited;
  while ((waited = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (waited != child) {
    perror("korvane_peak_memory: wait4");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
