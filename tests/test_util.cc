/*
 * Builds the tests' inputs, runs programs for them and reads back what those left on disk. A test
 * typically fills a folder, runs the tool through RunPack or RunMeasuringMemory, and compares
 * SnapshotFolder's map with the one it expects. PutFolder writes the same kind of map that
 * SnapshotFolder returns. Hex and ScratchDir throw when they cannot deliver, while the runners
 * report a failed start as a status and PutFolder returns false.
 */
#include "tests/test_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tools/file_io.h"
#include "tools/host.h"
#include "update/update_journal.h"

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int pending = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      continue;
    // `pending` is the high digit waiting for its partner, or -1 between bytes. Skipped characters
    // leave it alone, so "a 5" still pairs up: 10 * 16 + 5 = 0xa5.
    if (pending < 0) {
      pending = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

ScratchDir::ScratchDir(Where where) {
  std::error_code ignored;
  // The error_code overload makes a missing /dev/shm count as false instead of throwing, so the
  // folder falls back to the temporary one.
  const std::filesystem::path base = where == kInMemory && std::filesystem::is_directory("/dev/shm", ignored)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string pattern = (base / "korvane-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A destructor must not throw, so a failed removal is dropped.
  std::filesystem::remove_all(path_, ignored);
}

PackRun RunPack(const std::string& args) {
  const char* pack = getenv("KORVANE_PACK");
  const std::string command = std::string(pack ? pack : "korvane-pack") + " " + args + " 2>&1";
  PackRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.out.append(chunk.data(), n);
  const int status = pclose(pipe);
  // This is the shell's exit code: a program that it cannot find gives 127, not -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

MeasuredRun RunMeasuringMemory(char* const* argv, const char* output) {
  const pid_t child = fork();
  if (child < 0) return {-1, 0};
  if (child == 0) {
    if (output != nullptr) {
      const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
      close(fd);
    }
    execvp(argv[0], argv);
    perror(argv[0]);
    // _exit skips the atexit handlers and stdio buffers that the fork copied from the test
    // process.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  pid_t waited;
  // wait4 gives the usage of this one child; a signal that interrupts the wait only restarts it.
  while ((waited = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (waited != child) return {-1, 0};
  // A child ended by signal 9 gives 137.
  return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), usage.ru_maxrss};
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // A single quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool PutFolder(const std::string& dir, const Files& files) {
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  if (error) return false;
  for (const auto& [name, bytes] : files) {
    if (!WriteFileMakingFolders(dir + "/" + name, bytes)) return false;
  }
  return true;
}

std::string EngineNameBelow(const std::string& relative) {
  std::string name;
  return EngineBytesOf(relative, &name) ? name : relative;
}

Files SnapshotFolder(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Folders get no entry, so an empty one does not show in a comparison.
    if (!entry.is_regular_file()) continue;
    std::FILE* file = std::fopen(entry.path().c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (file != nullptr) {
      std::array<uint8_t, 65536> chunk;
      size_t n;
      while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
      std::fclose(file);
    }
    files[EngineNameBelow(std::filesystem::relative(entry.path(), dir).generic_string())] = bytes;
  }
  return files;
}

void CopyFolder(const std::string& from, const std::string& to) {
  // Without an overwrite option, a file already present in `to` makes this throw.
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

std::vector<uint8_t> KilledRunJournal(const char* backupName, const char* targetName) {
  JournalBytes journal;
  JournalRecord record;
  snprintf(record.backupName, sizeof record.backupName, "%s", backupName);
  snprintf(record.targetName, sizeof record.targetName, "%s", targetName);
  // The magic has to come before the record.
  if (AppendJournalMagic(&journal) != 0 || AppendUndoRecord(&journal, record) != 0) return {};
  return std::vector<uint8_t>(journal.data.get(), journal.data.get() + journal.size);
}
