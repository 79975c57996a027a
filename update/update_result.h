// Results of applying update scripts and packages, and the report that says
// which command failed and why. Results are what callers branch on; the report
// is what the edges (the command line, the updater's dialog) turn into words.
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "update/name_rules.h"

enum UpdateResult : int32_t {
  kUpdateOk = 0,
  // The backup file of a book command does not open for reading.
  kUpdateBackupMissing = -1,
  // The target file cannot be created, or not written completely; or what
  // stands in the folder keeps the command from being carried out safely.
  kUpdateTargetFailed = -2,
  // Damaged package data: a name field cut short or not ending in NUL, a raw
  // payload longer than the script, a book block that cannot be patched, a
  // divided book whose first section lies inside its header.
  kUpdateDamaged = -3,
  // A backup or target name that the engine refuses (see the detail): outside
  // the installation folder, one of the engine's own, not a file's name.
  kUpdateUnsafeName = -4,
  kUpdateOutOfMemory = -5,
  // The package file does not open.
  kUpdatePackageMissing = -6,
  // The package's sizes are impossible for the file, or its data does not
  // uncompress.
  kUpdatePackageDamaged = -7,
  // Another run is applying a package to the same installation folder.
  kUpdateBusy = -8,
  // An earlier run in the folder was interrupted and what it changed could
  // not be undone (or its journal is damaged): nothing of this package was
  // applied, and the journal stays for the next run.
  kUpdateNotUndone = -9,
  // The package is not one the caller may apply: with the publisher's key,
  // one without that key's signature over every byte (unsigned, signed with
  // another key, changed since it was signed); with an edition, one whose
  // manifest is for another. Refused before the folder is looked at.
  kUpdatePackageRefused = -10,
};

// The finer reason behind a result.
enum UpdateDetail : int32_t {
  kDetailNone = 0,
  kDetailBackupDoesNotOpen,         // kUpdateBackupMissing
  kDetailTargetDoesNotOpen,         // kUpdateTargetFailed
  kDetailTargetWriteFailed,         // kUpdateTargetFailed: short write, or the close failed
  kDetailNameCutShort,              // kUpdateDamaged
  kDetailNameNotTerminated,         // kUpdateDamaged
  kDetailPayloadCutShort,           // kUpdateDamaged: a raw payload longer than the script
  kDetailSectionTableDamaged,       // kUpdateDamaged: the installed book's section 0 before offset 264
  kDetailBookBlock,                 // kUpdateDamaged: any other book failure; see bookResult and section
  kDetailUnsafeName,                // kUpdateUnsafeName: refusedName is outside the folder
  kDetailOutOfMemory,               // kUpdateOutOfMemory
  kDetailPackageDoesNotOpen,        // kUpdatePackageMissing
  kDetailPackageSizes,              // kUpdatePackageDamaged: sizes beyond the file or absurd
  kDetailPackageDoesNotUncompress,  // kUpdatePackageDamaged
  kDetailRenameFailed,              // kUpdateTargetFailed: the new file could not be put in place
  kDetailPackageIsFolder,           // kUpdatePackageMissing: the package path names a folder
  kDetailMoveAsideFailed,           // kUpdateTargetFailed: the target could not be renamed to the backup
  kDetailTargetIsFolder,            // kUpdateTargetFailed: a folder stands under the target's name
  kDetailFolderMissing,             // kUpdateTargetFailed: the installation folder does not exist
  kDetailJournalDoesNotOpen,        // kUpdateTargetFailed: the journal cannot be created in the folder
  kDetailJournalWriteFailed,        // kUpdateTargetFailed: the journal could not be written
  kDetailBusy,                      // kUpdateBusy
  kDetailJournalDamaged,            // kUpdateNotUndone: the journal's name holds something else
  kDetailInterruptedRunNotUndone,   // kUpdateNotUndone: see unrestoredName
  // Names refused before the run changes anything; refusedName says which.
  kDetailNameReserved,         // kUpdateUnsafeName: ends in one of the engine's suffixes
  kDetailSameFile,             // kUpdateUnsafeName: the backup and the target are one file
  kDetailNameNotAFile,         // kUpdateUnsafeName: ends in a separator or a "." part
  kDetailNameDotOrSpaceEnd,    // kUpdateUnsafeName: a part ends in "." or " "
  kDetailNameTooLong,          // kUpdateUnsafeName: a part too long for the engine's suffixes
  kDetailPathTooLong,          // kUpdateTargetFailed: refusedName's path is longer than the system takes
  kDetailTargetFolderMissing,  // kUpdateTargetFailed: the target's folder is missing or is a file
  kDetailBackupIsFolder,       // kUpdateTargetFailed: a folder stands under the backup's name
  kDetailNotAFile,             // kUpdateTargetFailed: a FIFO or a device stands under refusedName
  kDetailEngineNameTaken,      // kUpdateTargetFailed: something stands under a name the engine makes
  kDetailCannotTell,           // kUpdateTargetFailed: the system cannot tell what stands under refusedName
  kDetailJournalIsLink,        // kUpdateNotUndone: a link stands under the journal's name
  kDetailJournalNotAFile,      // kUpdateNotUndone: a folder, FIFO, device or a file with two names
  kDetailJournalNotWritable,   // kUpdateNotUndone: an interrupted run's journal cannot be opened for writing
  // A book command's failures, by where the fault lies (bookResult, section).
  kDetailInstalledBookDamaged,    // kUpdateDamaged: the book read from the backup is damaged
  kDetailPatchCutShort,           // kUpdateDamaged: the package's patch records end inside an entry
  kDetailBookTooLarge,            // kUpdateDamaged: the patched book exceeds what a book image holds
  kDetailFileHeld,                // kUpdateTargetFailed: refusedName stayed held by another program (holderName)
  kDetailNameDevice,              // kUpdateUnsafeName: a part is a device name on Windows
  kDetailNameForbiddenCharacter,  // kUpdateUnsafeName: a character that Windows refuses in names
  kDetailSameFileOnDisk,          // kUpdateUnsafeName: refusedName is one file on the disk with sameFileAs
  kDetailPackageUnsigned,         // kUpdatePackageRefused: no signature, and the publisher's key was given
  kDetailPackageOtherKey,         // kUpdatePackageRefused: signed with another key than the publisher's
  kDetailPackageChanged,          // kUpdatePackageRefused: the signature does not hold for the package's bytes
  kDetailPackageOtherEdition,     // kUpdatePackageRefused: its manifest names another edition
  kDetailPackageSealDamaged,      // kUpdatePackageRefused: the bytes after the script are no sound seal or manifest
  kDetailEnd,                     // one past the last detail
};

// What a failed run left in the installation folder.
enum UpdateFolderState : int32_t {
  // Every file as it was before the run (also when nothing had changed).
  kFolderAsBefore = 0,
  // A change could not be undone (a file held by another program, a failing
  // disk): `unrestoredName` says which target. Every earlier content is still
  // on the disk under the journal's names, and the next run in the folder
  // puts it back before it does anything else.
  kFolderNotRestored = 1,
  // This run changed no file, but cannot say that the folder is as before:
  // another run holds it and may be changing it.
  kFolderHeldByAnotherRun = 2,
  // This run changed no file, and the folder keeps what an earlier run that
  // was interrupted may have left: its journal could not be settled (the
  // detail says why), and stays as it was.
  kFolderUntouched = 3,
};

constexpr int kReportNameSize = kNameFieldSize;

// Filled in by the update functions when a run fails; left as constructed on
// success. Names are copied from the script (Shift-JIS bytes, NUL-terminated,
// cut to fit).
struct UpdateReport {
  UpdateResult result = kUpdateOk;
  UpdateDetail detail = kDetailNone;
  int32_t commandIndex = -1;        // the failing command, counted from 0; -1: the package itself
  int32_t kind = -1;                // its kind: 0 single book, 1 divided book, 2 raw file
  BookResult bookResult = kBookOk;  // with kDetailBookBlock: the result of the block
  int32_t section = -1;             // with kDetailBookBlock in a divided book: the section, 0 to 63
  int32_t systemError = 0;          // errno or GetLastError of the file call that failed, when one did
  char backupName[kReportNameSize] = {};
  char targetName[kReportNameSize] = {};
  // With the details of refused names and of what stands in the way: the
  // name, relative to the folder (one of the command's, or one the engine
  // makes, such as the target + ".kvtmp").
  char refusedName[kReportNameSize] = {};
  // With kDetailFileHeld: the program that holds refusedName, where the
  // system says ("").
  char holderName[kReportNameSize] = {};
  // With kDetailSameFileOnDisk: an earlier name of the run (the command's
  // target, or a name of an earlier command) under which the disk finds the
  // file under refusedName though the names' rule tells the two apart (on
  // Windows, one is the other's 8.3 short name).
  char sameFileAs[kReportNameSize] = {};
  UpdateFolderState folderState = kFolderAsBefore;
  char unrestoredName[kReportNameSize] = {};
  int32_t unrestoredError = 0;  // errno or GetLastError of the call that could not undo it
  // With unrestoredName held by another program: that program, where the
  // system says (""). Another than holderName's where two programs held two
  // files: the one the run gave up on, and the one its undo could not put back.
  char unrestoredHolderName[kReportNameSize] = {};
};

// The detail of a name that the engine refuses with `verdict` (name_rules.h),
// and back: true when `detail` is such a name's, with its verdict.
UpdateDetail DetailOfNameVerdict(NameVerdict verdict);
bool VerdictOfNameDetail(UpdateDetail detail, NameVerdict* verdict);

// Copies `from` into a name field of a report, cut to fit and NUL-terminated.
void CopyReportName(char (&to)[kReportNameSize], const char* from);

// One line of English for the command line: what went wrong, with the file
// names where there are any (Shift-JIS, as the script's bytes, but every
// control character and byte that is no text as "\xNN": AppendShownSjis, so
// that a name cannot break the line or send a terminal a command). Never
// null. It does not say what became of the folder (see DescribeFolderState).
const char* DescribeUpdateFailure(const UpdateReport& report, char* buffer, int32_t bufferSize);

// What a failed run left, as the end of the command line's error line: that
// the installation is as it was before the update, or which file could not be
// put back and that the next run will, its names shown as
// DescribeUpdateFailure shows them. Never null.
const char* DescribeFolderState(const UpdateReport& report, char* buffer, int32_t bufferSize);
