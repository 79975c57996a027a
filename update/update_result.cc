#include "update/update_result.h"

#include <cstdio>
#include <cstring>

#include "book/book_result.h"
#include "update/file_system.h"
#include "update/sjis_path.h"
#include "update/update_journal.h"

void CopyReportName(char (&to)[kReportNameSize], const char* from) {
  const size_t length = strnlen(from, kReportNameSize - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

UpdateResult ReportRunFailure(UpdateReport* report, UpdateResult result, int32_t detail, int32_t systemError) {
  if (report != nullptr) {
    report->result = result;
    report->detail = detail;
    report->systemError = systemError;
  }
  return result;
}

const char* DescribeUpdateFailure(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return "";
  const char* backup = report.backupName;
  const char* target = report.targetName;
  const size_t size = static_cast<size_t>(bufferSize);
  char systemText[256];
  const char* why = DescribeFileError(report.systemError, systemText, sizeof systemText);
  switch (report.detail) {
    case kDetailNone:
      snprintf(buffer, size, "%s", report.result == kUpdateOk ? "ok" : "failed");
      break;
    case kDetailBackupDoesNotOpen:
      snprintf(buffer, size, "backup file %s does not open (%s)", backup, why);
      break;
    case kDetailTargetDoesNotOpen:
      snprintf(buffer, size, "target file %s cannot be created (%s)", target, why);
      break;
    case kDetailTargetWriteFailed:
      snprintf(buffer, size, "target file %s could not be written completely", target);
      break;
    case kDetailRenameFailed:
      snprintf(buffer, size, "the new %s could not be put in place (%s)", target, why);
      break;
    case kDetailMoveAsideFailed:
      snprintf(buffer, size, "%s could not be moved aside as %s (%s)", target, backup, why);
      break;
    case kDetailNameCutShort:
      snprintf(buffer, size, "damaged package data: name field cut short");
      break;
    case kDetailNameNotTerminated:
      snprintf(buffer, size, "damaged package data: name field does not end in NUL");
      break;
    case kDetailPayloadCutShort:
      snprintf(buffer, size, "damaged package data: the content of %s is longer than the script", target);
      break;
    case kDetailSectionTableDamaged:
      snprintf(buffer, size, "damaged book %s: its section table puts section 0 inside the header", backup);
      break;
    case kDetailBookBlock:
      if (report.section >= 0) {
        snprintf(buffer, size, "damaged package data: %s section %d: %s", target, static_cast<int>(report.section),
                 DescribeBookResult(report.bookResult));
      } else {
        snprintf(buffer, size, "damaged package data: %s: %s", target, DescribeBookResult(report.bookResult));
      }
      break;
    case kDetailUnsafeName:
      snprintf(buffer, size, "unsafe name: %s",
               !IsSafeRelativeName(backup)   ? backup
               : !IsSafeRelativeName(target) ? target
                                             : "a reserved name, or the backup and the target are the same file");
      break;
    case kDetailOutOfMemory:
      snprintf(buffer, size, "out of memory");
      break;
    case kDetailPackageDoesNotOpen:
      snprintf(buffer, size, "package does not open (%s)", why);
      break;
    case kDetailPackageIsFolder:
      snprintf(buffer, size, "package is a folder, not a file");
      break;
    case kDetailPackageSizes:
      snprintf(buffer, size, "damaged package: its sizes are impossible for the file");
      break;
    case kDetailPackageDoesNotUncompress:
      snprintf(buffer, size, "damaged package: its data does not uncompress");
      break;
    case kDetailTargetIsFolder:
      snprintf(buffer, size, "target %s is a folder, not a file", target);
      break;
    case kDetailFolderMissing:
      snprintf(buffer, size, "the installation folder does not exist");
      break;
    case kDetailJournalDoesNotOpen:
      snprintf(buffer, size, "the update journal %s cannot be created in the installation folder (%s)", kJournalName,
               why);
      break;
    case kDetailJournalWriteFailed:
      snprintf(buffer, size, "the update journal %s could not be written (%s)", kJournalName, why);
      break;
    case kDetailBusy:
      snprintf(buffer, size, "another update is running in this folder");
      break;
    case kDetailJournalDamaged:
      snprintf(buffer, size, "%s in the installation folder is not an update journal that can be undone", kJournalName);
      break;
    case kDetailInterruptedRunNotUndone:
      snprintf(buffer, size, "an interrupted update of this folder could not be undone");
      break;
    default:
      snprintf(buffer, size, "failed (result %d)", static_cast<int>(report.result));
      break;
  }
  return buffer;
}

const char* DescribeFolderState(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return "";
  const size_t size = static_cast<size_t>(bufferSize);
  if (report.folderState == kFolderAsBefore) {
    snprintf(buffer, size, "the installation is as it was before the update");
    return buffer;
  }
  if (report.detail == kDetailJournalDamaged) {
    snprintf(buffer, size, "nothing was changed, and the folder is as an earlier, interrupted update may have left it");
    return buffer;
  }
  char reason[300] = "";
  if (report.unrestoredError != 0) {
    char systemText[256];
    snprintf(reason, sizeof reason, " (%s)", DescribeFileError(report.unrestoredError, systemText, sizeof systemText));
  }
  snprintf(buffer, size,
           "%s could not be put back%s; every previous file is kept, and the next update of this folder puts them "
           "back first",
           report.unrestoredName, reason);
  return buffer;
}
