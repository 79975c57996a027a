/*
 * Turns the fields of an UpdateReport into English sentences: why a run failed, and in what state
 * it left the folder. The report's detail picks the sentence, and names, system errors and book
 * results fill it in. Details that stand for a refused name go through one table shared with the
 * name rules; the others have a case each in a switch. Names from the report pass through
 * ShownName before they are printed, and the text goes into the caller's buffer, cut to fit.
 */
#include "update/update_result.h"

#include <cstdio>
#include <cstring>

#include "book/book_result.h"
#include "stream/shown_text.h"
#include "update/file_system.h"
#include "update/name_rules.h"

namespace {

// The detail of each name that the engine refuses, by its verdict.
constexpr struct {
  // The table is searched in both directions, so a verdict and a detail should each stand here
  // once. A new verdict left out would be reported as kDetailUnsafeName; a new detail left out
  // would miss the shared sentence and fall to the switch in DescribeUpdateFailure.
  NameVerdict verdict;
  UpdateDetail detail;
} kNameDetails[] = {
    {kNameOutsideFolder, kDetailUnsafeName},
    {kNameReserved, kDetailNameReserved},
    {kNameNotAFile, kDetailNameNotAFile},
    {kNameDotOrSpaceEnd, kDetailNameDotOrSpaceEnd},
    {kNameTooLong, kDetailNameTooLong},
    {kNameDevice, kDetailNameDevice},
    {kNameForbiddenCharacter, kDetailNameForbiddenCharacter},
};

// A name of a report as a line of text may show it: a name from a package or
// a disk may hold line breaks and escape sequences, which would forge lines
// of a log or commands to a terminal (AppendShownSjis). Empty when memory
// runs out.
class ShownName {
 public:
  explicit ShownName(const char* name) {
    // A failed append may leave part of a name behind; releasing it makes text() give "" instead
    // of a name cut at a random place.
    if (AppendShownSjis(name, &shown_) != 0) shown_.Release();
  }
  // The pointer belongs to this object, so a ShownName must outlive the snprintf that prints it.
  const char* text() const { return shown_.text != nullptr ? shown_.text : ""; }

 private:
  TextBuffer shown_;
};

}  // namespace

// Meant for refused names: kNameUsable has no row, so it too would come back as kDetailUnsafeName.
UpdateDetail DetailOfNameVerdict(NameVerdict verdict) {
  for (const auto& one : kNameDetails) {
    if (one.verdict == verdict) return one.detail;
  }
  return kDetailUnsafeName;
}

// Doubles as the test whether a detail is about a refused name at all. `*verdict` is written only
// when the answer is true.
bool VerdictOfNameDetail(UpdateDetail detail, NameVerdict* verdict) {
  for (const auto& one : kNameDetails) {
    if (one.detail == detail) {
      *verdict = one.verdict;
      return true;
    }
  }
  return false;
}

// Taking the array by reference lets the compiler refuse a destination of another size. A longer
// name is cut to kReportNameSize - 1 bytes, which leaves room for the NUL.
void CopyReportName(char (&to)[kReportNameSize], const char* from) {
  const size_t length = strnlen(from, kReportNameSize - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

// Returns `buffer`, or a constant "" when there is no room to write even a NUL, so the result can
// be printed either way. A sentence longer than the buffer is cut and still ends in NUL.
const char* DescribeUpdateFailure(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return "";
  // These live until the function returns because the pointers taken from them below are used
  // throughout the switch.
  const ShownName shownBackup(report.backupName), shownTarget(report.targetName), shownRefused(report.refusedName),
      shownHolder(report.holderName), shownSameFileAs(report.sameFileAs);
  const char* backup = shownBackup.text();
  const char* target = shownTarget.text();
  const char* refused = shownRefused.text();
  const size_t size = static_cast<size_t>(bufferSize);
  char section[32] = "";
  // The leading space belongs to the text, so that "%s%s" joins name and section: section 12 gives
  // " section 12", while a negative section adds nothing and leaves no stray space.
  if (report.section >= 0) snprintf(section, sizeof section, " section %d", static_cast<int>(report.section));
  char systemText[256];
  // `systemText` is declared at function level so that `why` stays valid in whichever case prints
  // it, even if it points into that array.
  const char* why = DescribeFileError(report.systemError, systemText, sizeof systemText);
  NameVerdict verdict = kNameUsable;
  // Name details are settled before the switch and have no case in it: kDetailNameTooLong, for
  // example, becomes kNameTooLong again, and DescribeNameVerdict words the reason.
  if (VerdictOfNameDetail(report.detail, &verdict)) {
    snprintf(buffer, size, "unsafe name %s: %s", refused, DescribeNameVerdict(verdict));
    return buffer;
  }
  switch (report.detail) {
    case kDetailNone:
      // A report without a detail can still be a failure, so the result decides the word.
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
      // Damage found in the old book is told under the backup's name, here and in
      // kDetailInstalledBookDamaged; trouble with the patch or the new content is told under the
      // target's.
      snprintf(buffer, size, "damaged book %s: its section table puts section 0 inside the header", backup);
      break;
    case kDetailFileHeld:
      // The holder's name is empty when it is not known; the second sentence then avoids a pair of
      // empty parentheses.
      if (report.holderName[0] != '\0') {
        snprintf(buffer, size, "%s is held by another program (%s); close it and run the update again", refused,
                 shownHolder.text());
      } else {
        snprintf(buffer, size, "%s is held by another program; close it and run the update again", refused);
      }
      break;
    case kDetailInstalledBookDamaged:
      snprintf(buffer, size, "damaged book %s%s: %s", backup, section, DescribeBookResult(report.bookResult));
      break;
    case kDetailPatchCutShort:
      snprintf(buffer, size, "damaged package data: the patch of %s%s ends inside an entry", target, section);
      break;
    case kDetailBookTooLarge:
      snprintf(buffer, size, "the patched %s%s would exceed what a book image can hold", target, section);
      break;
    case kDetailBookBlock:
      snprintf(buffer, size, "%s%s: %s", target, section, DescribeBookResult(report.bookResult));
      break;
    case kDetailSameFile:
      snprintf(buffer, size, "unsafe names: backup %s and target %s are the same file", backup, target);
      break;
    case kDetailSameFileOnDisk:
      // Both names are needed here, since on the disk they are one file although their spelling
      // differs.
      snprintf(buffer, size, "unsafe names: %s and %s are one file on the disk (a short name or a second name of it)",
               shownSameFileAs.text(), refused);
      break;
    case kDetailPathTooLong:
      snprintf(buffer, size, "the path of %s in the installation folder is longer than the system allows", refused);
      break;
    case kDetailTargetFolderMissing:
      snprintf(buffer, size, "the folder %s of target %s does not exist", refused, target);
      break;
    case kDetailBackupIsFolder:
      snprintf(buffer, size, "backup %s is a folder, not a file", backup);
      break;
    case kDetailNotAFile:
      snprintf(buffer, size, "%s is not a file (a device or a pipe)", refused);
      break;
    case kDetailEngineNameTaken:
      snprintf(buffer, size, "%s is in the way: the updater writes its own file under that name; move it away",
               refused);
      break;
    case kDetailCannotTell:
      snprintf(buffer, size, "cannot tell what stands under %s (%s)", refused, why);
      break;
    case kDetailJournalIsLink:
      // kJournalName is the engine's own constant, so it is printed as it is, without a ShownName.
      snprintf(buffer, size, "a link stands under the update journal's name %s", kJournalName);
      break;
    case kDetailJournalNotAFile:
      snprintf(buffer, size,
               "%s in the installation folder is not a plain file (a folder, a pipe, a device, or a file with a second "
               "name)",
               kJournalName);
      break;
    case kDetailJournalNotWritable:
      snprintf(buffer, size, "an interrupted update left its journal %s, which cannot be opened for writing (%s)",
               kJournalName, why);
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
    case kDetailPackageUnsigned:
      snprintf(buffer, size, "refused: the package is not signed by the publisher");
      break;
    case kDetailPackageOtherKey:
      snprintf(buffer, size, "refused: the package is signed with another key than the publisher's");
      break;
    case kDetailPackageChanged:
      snprintf(buffer, size, "refused: the package has been changed since the publisher signed it");
      break;
    case kDetailPackageOtherEdition:
      snprintf(buffer, size, "refused: the package is for another edition");
      break;
    case kDetailPackageSealDamaged:
      snprintf(buffer, size, "refused: the package's manifest or signature is damaged");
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
      // Reached by a detail that has neither a table row nor a case, such as one newly added to
      // the enum; the result's number is then the only clue the text gives.
      snprintf(buffer, size, "failed (result %d)", static_cast<int>(report.result));
      break;
  }
  return buffer;
}

// Complements DescribeFailure's why with what became of the folder. Three states have fixed
// sentences and return early; whatever remains is told as a file that could not be put back, so a
// new folder state needs its own branch above that point.
const char* DescribeFolderState(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return "";
  const size_t size = static_cast<size_t>(bufferSize);
  if (report.folderState == kFolderHeldByAnotherRun) {
    snprintf(buffer, size, "this run changed nothing");
    return buffer;
  }
  if (report.folderState == kFolderAsBefore) {
    snprintf(buffer, size, "the installation is as it was before the update");
    return buffer;
  }
  if (report.folderState == kFolderUntouched) {
    // The same state covers two situations. With this detail the journal is known to be an
    // interrupted run's, so the text points to a later run that can write it; otherwise that is
    // uncertain, and the text warns before the user moves the file away.
    if (report.detail == kDetailJournalNotWritable) {
      snprintf(buffer, size,
               "nothing was changed; what the interrupted update changed stays in the folder until a run that may "
               "write %s undoes it",
               kJournalName);
    } else {
      snprintf(buffer, size,
               "nothing was changed, and the folder is as an earlier, interrupted update may have left it; move %s "
               "away only if no update was interrupted",
               kJournalName);
    }
    return buffer;
  }
  // Only this last sentence uses these two names, so they are converted after the early returns.
  const ShownName unrestored(report.unrestoredName), holder(report.unrestoredHolderName);
  char reason[1200] = "";
  // A known holder is preferred to the system's error, as it tells the user which program to
  // close. With neither, `reason` stays empty and the sentence runs on without parentheses.
  if (report.unrestoredHolderName[0] != '\0') {
    snprintf(reason, sizeof reason, " (held by %s)", holder.text());
  } else if (report.unrestoredError != 0) {
    char systemText[256];
    // `systemText` ends with this block, so its text is copied into `reason` here rather than kept
    // as a pointer for the sentence below.
    snprintf(reason, sizeof reason, " (%s)", DescribeFileError(report.unrestoredError, systemText, sizeof systemText));
  }
  snprintf(buffer, size,
           "%s could not be put back%s; every previous file is kept, and the next update of this folder puts them "
           "back first",
           unrestored.text(), reason);
  return buffer;
}
