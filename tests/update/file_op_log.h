// A log of what a run does to the files below one folder, for the power-cut
// test. The test program is linked with --wrap for each C library call that
// the engine makes to create, write, force, rename and delete files
// (tests/CMakeLists.txt names them); every wrapped call is passed on, and
// while a log is recorded, what it did below the folder is noted in order:
// names made, moved and removed, a file's bytes as the system has them after
// each write call that the engine makes itself (a stream's buffered writes
// between them are not seen), and each time they are forced to the disk.
// Reading is not noted: it changes nothing that a power cut could lose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_util.h"

struct FileOp {
  enum Kind : int32_t {
    kCreate,      // the name `path` made for the new file `file`
    kRename,      // `path` renamed to `to`, replacing what stood there; `file` moves
    kLink,        // `to` made as a second name of `file`, which `path` names
    kUnlink,      // the name `path` removed
    kWrite,       // `file` (opened as `path`) written: it holds `bytes`, not yet forced
    kSyncFile,    // `file` (opened as `path`) forced to the disk: it holds `bytes`
    kSyncFolder,  // the folder `path` ("" the top one) forced to the disk
  };
  Kind kind = kCreate;
  std::string path;  // relative to the logged folder, "/" between parts
  std::string to;
  // Which file: those the folder held when the log began are 0 to n - 1 in
  // the order of FileLog::start, each file made after them the next number.
  int32_t file = -1;
  std::vector<uint8_t> bytes;
};

struct FileLog {
  Files start;                       // the files below the folder when the log began
  std::vector<std::string> folders;  // the folders below it, "" (itself) first
  std::vector<FileOp> ops;
};

// Starts a log of the calls that touch `folder` (an absolute path) and what
// lies below it. One log at a time.
void StartFileLog(const std::string& folder);

// How many operations the log holds so far.
size_t FileLogSize();

// Ends the log and returns it.
FileLog StopFileLog();

// While `refuse` holds, renameat2 with RENAME_NOREPLACE fails with EINVAL
// without doing anything, as on a kernel or file system that lacks it (the
// engine then renames with link and unlink).
void RefuseNoReplaceRenames(bool refuse);

// One line for an operation, for failure messages.
std::string DescribeFileOp(const FileOp& op);
