/*
 * Builds a command's four paths and syncs the folders they change. The temporary and kept names
 * extend the target's path, so they lie in its folder.
 */
#include "update/command_paths.h"

#include <cstdio>
#include <cstring>

#include "update/name_rules.h"

void MakeKeptNameSuffix(int32_t commandIndex, char (&suffix)[kKeptNameSuffixSize]) {
  // Command 12 gets ".12" followed by kKeptSuffix, so two commands with the same target keep
  // different files.
  snprintf(suffix, sizeof suffix, ".%d%s", static_cast<int>(commandIndex), kKeptSuffix);
}

int32_t MakeCommandPaths(const char* installDir, const char* backupName, const char* targetName, int32_t commandIndex,
                         CommandPaths* paths) {
  paths->backup = JoinInstallPath(installDir, backupName);
  paths->target = JoinInstallPath(installDir, targetName);
  // The suffixes below are appended to the target's path, so it must exist first.
  if (!paths->backup || !paths->target) return -1;
  char keptSuffix[kKeptNameSuffixSize];
  MakeKeptNameSuffix(commandIndex, keptSuffix);
  paths->temporary = AppendSuffix(paths->target.get(), kTemporarySuffix);
  paths->kept = AppendSuffix(paths->target.get(), keptSuffix);
  return paths->temporary && paths->kept ? 0 : -1;
}

int32_t SyncCommandFolders(const CommandPaths& paths, FileError* error) {
  if (SyncFolderOf(paths.target.get(), error) != 0) return -1;
  HeapText targetFolder = FolderOfPath(paths.target.get());
  HeapText backupFolder = FolderOfPath(paths.backup.get());
  // Folders are compared byte by byte: two spellings of one folder merely cost a second sync.
  const bool sameFolder = (!targetFolder && !backupFolder) ||
                          (targetFolder && backupFolder && strcmp(targetFolder.get(), backupFolder.get()) == 0);
  return sameFolder ? 0 : SyncFolderOf(paths.backup.get(), error);
}
