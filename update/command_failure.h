// How a command, or a run, fails: the one place where what the layers below
// give back (a file call's FileError, a book's BookResult, a command head's
// HeadResult, the package file's and its script's results) becomes the
// result, the detail and the system's code that the report carries.
#pragma once

#include <cstdint>

#include "stream/file_error.h"
#include "update/package_file.h"
#include "update/script_command.h"
#include "update/update_result.h"

// What went wrong with one file command, before it reaches the report.
struct CommandFailure {
  UpdateResult result = kUpdateOk;
  UpdateDetail detail = kDetailNone;
  BookResult bookResult = kBookOk;
  int32_t section = -1;
  int32_t systemError = 0;
  char refusedName[kReportNameSize] = {};
  char holderName[kReportNameSize] = {};
  char sameFileAs[kReportNameSize] = {};
};

// A failure with its result, detail and system error (and the name refused,
// when there is one).
CommandFailure FailCommand(UpdateResult result, UpdateDetail detail, int32_t systemError = 0,
                           const char* refusedName = nullptr);

// Fills `report` (may be null) with `failure` of command `index` (counted
// from 0) of `kind` with the names `backupName` and `targetName`.
void ReportCommandFailure(UpdateReport* report, int32_t index, CommandKind kind, const char* backupName,
                          const char* targetName, const CommandFailure& failure);

// Sets the report's result, detail and system error (`report` may be null)
// and returns `result`: the failure of a run that no file command caused.
UpdateResult ReportRunFailure(UpdateReport* report, UpdateResult result, UpdateDetail detail, int32_t systemError = 0);

// The failure of a file call that has just failed with `error`: when the wait
// for a file that another program held gave up, kDetailFileHeld with that
// file, relative to `installDir`, and its holder; otherwise `detail` with the
// error's code.
CommandFailure FailFileCall(const char* installDir, UpdateResult result, UpdateDetail detail, const FileError& error);

// The failure of a book command whose patching gave `bookResult` (not
// kBookOk), in `section` of a divided book (-1: none).
CommandFailure FailBookResult(BookResult bookResult, int32_t section);

// The failure of a head that ReadCommandHead refused (not kHeadRead, not
// kHeadEndsScript): damaged package data, or a refused name.
CommandFailure FailCommandHead(HeadResult result, const CommandHead& head);

// The failure of a package file that ReadPackageFile could not read
// (`result` is not kPackageFileRead), into `report` (may be null).
UpdateResult ReportPackageFileFailure(UpdateReport* report, PackageFileResult result, const FileError& error);

// The failure of a package whose script ReadBlockData could not uncompress
// (`bookResult` is not kBookOk), into `report` (may be null).
UpdateResult ReportPackageScriptFailure(UpdateReport* report, BookResult bookResult);
