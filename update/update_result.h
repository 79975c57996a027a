// Results of applying update scripts and packages, and the report that says
// which command failed and why. Results are what callers branch on; the report
// is what the edges (the command line, the updater's dialog) turn into words.
#pragma once

#include <cstdint>

enum UpdateResult : int32_t {
  kUpdateOk = 0,
  // The backup file of a book command does not open for reading (or no stream
  // can be made over the script).
  kUpdateBackupMissing = -1,
  // The target file cannot be created, or not written completely.
  kUpdateTargetFailed = -2,
  // Damaged package data: a name field cut short or not ending in NUL, a raw
  // payload longer than the script, a book block that cannot be patched, a
  // divided book whose first section lies inside its header.
  kUpdateDamaged = -3,
  // A backup or target name that would reach outside the installation folder.
  kUpdateUnsafeName = -4,
  kUpdateOutOfMemory = -5,
  // The package file does not open.
  kUpdatePackageMissing = -6,
  // The package's sizes are impossible for the file, or its data does not
  // uncompress.
  kUpdatePackageDamaged = -7,
};

// The finer reason behind a result.
enum UpdateDetail : int32_t {
  kDetailNone = 0,
  kDetailBackupDoesNotOpen,      // kUpdateBackupMissing
  kDetailTargetDoesNotOpen,      // kUpdateTargetFailed
  kDetailTargetWriteFailed,      // kUpdateTargetFailed: short write, or the close failed
  kDetailNameCutShort,           // kUpdateDamaged
  kDetailNameNotTerminated,      // kUpdateDamaged
  kDetailPayloadCutShort,        // kUpdateDamaged: a raw payload longer than the script
  kDetailSectionTableDamaged,    // kUpdateDamaged: section 0 before offset 264
  kDetailBookBlock,              // kUpdateDamaged (or -2, -5): see bookResult and section
  kDetailUnsafeName,             // kUpdateUnsafeName
  kDetailOutOfMemory,            // kUpdateOutOfMemory
  kDetailPackageDoesNotOpen,     // kUpdatePackageMissing
  kDetailPackageSizes,           // kUpdatePackageDamaged: sizes beyond the file or absurd
  kDetailPackageDoesNotUncompress,  // kUpdatePackageDamaged
  kDetailRenameFailed,           // kUpdateTargetFailed: the new file could not be put in place
  kDetailPackageIsFolder,        // kUpdatePackageMissing: the package path names a folder
  kDetailMoveAsideFailed,        // kUpdateTargetFailed: the target could not be renamed to the backup
};

constexpr int kReportNameSize = 256;

// Filled in by the update functions when a run fails; left as constructed on
// success. Names are copied from the script (Shift-JIS bytes, NUL-terminated,
// cut to fit).
struct UpdateReport {
  int32_t result = kUpdateOk;
  int32_t detail = kDetailNone;
  int32_t commandIndex = -1;  // the failing command, counted from 0; -1: the package itself
  int32_t kind = -1;          // its kind: 0 single book, 1 divided book, 2 raw file
  int32_t bookResult = 0;     // with kDetailBookBlock: the BookResult of the block
  int32_t section = -1;       // with kDetailBookBlock in a divided book: the section, 0 to 63
  int32_t systemError = 0;    // errno or GetLastError of the file call that failed, when one did
  char backupName[kReportNameSize] = {};
  char targetName[kReportNameSize] = {};
};

// One line of English for the command line: what went wrong, with the file
// names (as the script's bytes) where there are any. Never null.
const char* DescribeUpdateFailure(const UpdateReport& report, char* buffer, int32_t bufferSize);
