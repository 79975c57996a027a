/*
 * Turns the outcomes of lower layers into the result, detail and system code that a report
 * carries. Failures of file calls, books and command heads become a CommandFailure by value, built
 * through FailCommand, which ReportCommandFailure later copies into the report with the command's
 * index, kind and names. Failures outside a command skip that step: the package functions choose a
 * pair and hand it to ReportRunFailure, which writes the report and gives the result back to
 * return.
 */
#include "update/command_failure.h"

#include "book/book_result.h"
#include "update/command_check.h"

CommandFailure FailCommand(UpdateResult result, UpdateDetail detail, int32_t systemError, const char* refusedName) {
  CommandFailure failure;
  failure.result = result;
  failure.detail = detail;
  failure.systemError = systemError;
  // Without a name the field keeps its initial empty string, so a caller can still fill it in
  // afterwards, as FailFileCall does.
  if (refusedName != nullptr) CopyReportName(failure.refusedName, refusedName);
  return failure;
}

void ReportCommandFailure(UpdateReport* report, int32_t index, CommandKind kind, const char* backupName,
                          const char* targetName, const CommandFailure& failure) {
  if (report == nullptr) return;
  report->result = failure.result;
  report->detail = failure.detail;
  report->commandIndex = index;
  report->kind = kind;
  report->bookResult = failure.bookResult;
  report->section = failure.section;
  report->systemError = failure.systemError;
  CopyReportName(report->backupName, backupName);
  CopyReportName(report->targetName, targetName);
  CopyReportName(report->refusedName, failure.refusedName);
  CopyReportName(report->holderName, failure.holderName);
  CopyReportName(report->sameFileAs, failure.sameFileAs);
}

// Sets three fields only: the command's index, kind and names stay as the caller left them in the
// report.
UpdateResult ReportRunFailure(UpdateReport* report, UpdateResult result, UpdateDetail detail, int32_t systemError) {
  if (report != nullptr) {
    report->result = result;
    report->detail = detail;
    report->systemError = systemError;
  }
  return result;
}

CommandFailure FailFileCall(const char* installDir, UpdateResult result, UpdateDetail detail, const FileError& error) {
  if (!error.held) return FailCommand(result, detail, error.code);
  // A held file overrides the caller's result and detail: a call that passed another pair still
  // reports kUpdateTargetFailed with kDetailFileHeld. Only the system's code is kept from the
  // error.
  CommandFailure failure = FailCommand(kUpdateTargetFailed, kDetailFileHeld, error.code);
  RelativeToFolder(installDir, error.heldPath, failure.refusedName);
  CopyReportName(failure.holderName, error.holder);
  return failure;
}

CommandFailure FailBookResult(BookResult bookResult, int32_t section) {
  CommandFailure failure;
  switch (bookResult) {
    case kBookWriteFailed:
      failure = FailCommand(kUpdateTargetFailed, kDetailTargetWriteFailed);
      break;
    case kBookOutOfMemory:
      failure = FailCommand(kUpdateOutOfMemory, kDetailOutOfMemory);
      break;
    case kBookBadSectionTable:
      failure = FailCommand(kUpdateDamaged, kDetailSectionTableDamaged);
      break;
    case kBookDamagedBlock:
    case kBookBadBlockSizes:
      failure = FailCommand(kUpdateDamaged, kDetailInstalledBookDamaged);
      break;
    case kBookDamagedPatch:
      failure = FailCommand(kUpdateDamaged, kDetailPatchCutShort);
      break;
    case kBookTooLarge:
      failure = FailCommand(kUpdateDamaged, kDetailBookTooLarge);
      break;
    // Book results without a case of their own share one detail; the exact value still reaches the
    // report through failure.bookResult.
    default:
      failure = FailCommand(kUpdateDamaged, kDetailBookBlock);
      break;
  }
  // Set after the switch, since each case assigns a whole new CommandFailure, which would put
  // these two back to kBookOk and -1.
  failure.bookResult = bookResult;
  failure.section = section;
  return failure;
}

CommandFailure FailCommandHead(HeadResult result, const CommandHead& head) {
  switch (result) {
    case kHeadNameCutShort:
      return FailCommand(kUpdateDamaged, kDetailNameCutShort);
    case kHeadNameNotTerminated:
      return FailCommand(kUpdateDamaged, kDetailNameNotTerminated);
    case kHeadSameFile:
      return FailCommand(kUpdateUnsafeName, kDetailSameFile, 0, RefusedHeadName(head));
    // Whatever has no case above counts as a refused name, and its detail comes from head.verdict.
    // The two damage cases pass no name, so their refusedName stays empty.
    default:
      return FailCommand(kUpdateUnsafeName, DetailOfNameVerdict(head.verdict), 0, RefusedHeadName(head));
  }
}

UpdateResult ReportPackageFileFailure(UpdateReport* report, PackageFileResult result, const FileError& error) {
  switch (result) {
    case kPackageFileIsFolder:
      return ReportRunFailure(report, kUpdatePackageMissing, kDetailPackageIsFolder);
    case kPackageFileTooLarge:
      return ReportRunFailure(report, kUpdatePackageDamaged, kDetailPackageSizes);
    case kPackageFileOutOfMemory:
      return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
    // The one case that passes on the system's code; the others leave systemError at 0.
    default:
      return ReportRunFailure(report, kUpdatePackageMissing, kDetailPackageDoesNotOpen, error.code);
  }
}

UpdateResult ReportPackageScriptFailure(UpdateReport* report, BookResult bookResult) {
  switch (bookResult) {
    case kBookOutOfMemory:
      return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
    case kBookBadBlockSizes:
      return ReportRunFailure(report, kUpdatePackageDamaged, kDetailPackageSizes);
    default:
      return ReportRunFailure(report, kUpdatePackageDamaged, kDetailPackageDoesNotUncompress);
  }
}
