// Helpers shared by the test suites: hex fixtures and scratch folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/file_io.h"

// "01 02 ff" -> {0x01, 0x02, 0xff}; spaces, dots and newlines are ignored.
std::vector<uint8_t> Hex(const std::string& text);

// The bytes of `text`, as they are.
inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes. In memory (/dev/shm where there is
// one) for tests that only kill processes and need no disk: they then do not
// wait for the disk's flushes.
class ScratchDir {
 public:
  enum Where { kOnDisk, kInMemory };
  explicit ScratchDir(Where where = kOnDisk);
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct PackRun {
  int status;       // the exit code, or -1 when the program did not exit
  std::string out;  // standard output and standard error together
};

// Runs the korvane-pack under test (the KORVANE_PACK environment variable
// names it) with `args`, a shell-quoted argument string.
PackRun RunPack(const std::string& args);

// Runs the program `argv[0]` (a path, or a name looked up on PATH) with the
// null-ended `argv`, its standard output and error sent to `output` (null:
// kept), and waits for it. The exit status (128 plus the signal's number when
// a signal ended it; -1 when it could not be started or waited for) and the
// most resident memory that its process held, in KiB, across every program
// it became by exec; processes that it starts and does not wait for are not
// counted.
struct MeasuredRun {
  int status;
  long peakKib;
};
MeasuredRun RunMeasuringMemory(char* const* argv, const char* output);

// Quotes `word` for the shell.
std::string ShellQuote(const std::string& word);

// The journal of a run killed after its first undo record: command 0 with
// `backupName` and `targetName`, neither of which existed before it.
std::vector<uint8_t> KilledRunJournal(const char* backupName, const char* targetName);

// `relative`, a path below a test's folder ("/" separators), named as the
// engine names it (Shift-JIS; UTF-8 on the disk); a name without that form as
// the disk has it, so that a test still sees it.
std::string EngineNameBelow(const std::string& relative);

// Every file below `dir`, by its path relative to `dir` ("/" separators),
// named as EngineNameBelow does.
Files SnapshotFolder(const std::string& dir);

// Makes `dir` hold exactly `files`, as SnapshotFolder reads them: what was
// there goes, each file is written, folders made as needed. False when a
// write fails.
bool PutFolder(const std::string& dir, const Files& files);

// Copies the folder `from` (and all below it) to `to`, which must not exist.
void CopyFolder(const std::string& from, const std::string& to);
