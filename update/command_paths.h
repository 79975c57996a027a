// The paths of one file command in the installation folder: the one place
// that makes them, for the interpreter, the rollback, the checks before a run
// and the tools.
#pragma once

#include <cstdint>

#include "update/file_system.h"

struct CommandPaths {
  HeapText backup;
  HeapText target;
  // The new content while it is written: target + kTemporarySuffix.
  HeapText temporary;
  // The target that the command replaces when its backup exists already,
  // kept until the run is final: target + MakeKeptNameSuffix's suffix.
  HeapText kept;
};

// The kept name's suffix of command `commandIndex`: "." + the index +
// kKeptSuffix, NUL-terminated. The kept name is the target's + this.
constexpr int32_t kKeptNameSuffixSize = 32;
void MakeKeptNameSuffix(int32_t commandIndex, char (&suffix)[kKeptNameSuffixSize]);

// Makes the four paths of command `commandIndex` with the names `backupName`
// and `targetName` inside `installDir` (JoinInstallPath). 0, or -1 when
// memory runs out.
int32_t MakeCommandPaths(const char* installDir, const char* backupName, const char* targetName, int32_t commandIndex,
                         CommandPaths* paths);

// Forces the folders of the command's target and backup (their entries:
// files renamed or deleted in them) onto the disk (SyncFolderOf). 0 or -1.
int32_t SyncCommandFolders(const CommandPaths& paths, FileError* error);
