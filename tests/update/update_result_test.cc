// The English report of a failed run: one line per detail, keyed by the
// detail alone, with the names the report carries; and what the run left.
#include "update/update_result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "book/book_result.h"

namespace {

// One expected line of the table. ReportOf() builds the report from detail, result and refused;
// text is compared only by the test, so a Row made just for its report can leave it empty.
struct Row {
  // Kept as a plain integer so that it can go into the set of seen details and be compared with
  // the counter that walks them; ReportOf() casts it back to the enum.
  int32_t detail;
  int32_t result;
  // The name that the report blames, copied into refusedName. It is empty for details whose line
  // takes its names from elsewhere in the report or has none.
  const char* refused;
  // The whole line, compared to its last character, so a change of wording in the report needs the
  // same change here.
  const char* text;
};

// Fills the report with the same names and errors whatever the detail is, so that a line shows by
// its text which of them it picked. The section and the holder's name are not set here: a test
// that needs them sets them on the returned report.
UpdateReport ReportOf(const Row& row) {
  UpdateReport report;
  report.result = static_cast<UpdateResult>(row.result);
  report.detail = static_cast<UpdateDetail>(row.detail);
  report.commandIndex = 1;
  // Gives "No such file or directory" in the lines that quote the system's error. It is set for
  // the other rows too, so a line such as the one for kDetailTargetWriteFailed also proves that it
  // leaves the error out.
  report.systemError = ENOENT;
  // Gives the ending "book block is damaged" in the lines for kDetailBookBlock and
  // kDetailInstalledBookDamaged.
  report.bookResult = kBookDamagedBlock;
  // Backup and target have different names, so a line that took one for the other would not match.
  // strcpy checks no length: a name put here has to fit the report's field with its NUL.
  strcpy(report.backupName, "book.v1");
  strcpy(report.targetName, "data\\book.bin");
  strcpy(report.refusedName, row.refused);
  strcpy(report.sameFileAs, "data\\book.bin");
  return report;
}

// Builds one report per row, compares its line with the row's text, and then checks that the rows
// leave out no detail. A new detail needs a row here before this test passes again.
TEST(UpdateResultTest, EveryDetailHasItsOwnLine) {
  const Row rows[] = {
      {kDetailNone, -2, "", "failed"},
      {kDetailBackupDoesNotOpen, -1, "", "backup file book.v1 does not open (No such file or directory)"},
      {kDetailTargetDoesNotOpen, -2, "", "target file data\\book.bin cannot be created (No such file or directory)"},
      {kDetailTargetWriteFailed, -2, "", "target file data\\book.bin could not be written completely"},
      {kDetailNameCutShort, -3, "", "damaged package data: name field cut short"},
      {kDetailNameNotTerminated, -3, "", "damaged package data: name field does not end in NUL"},
      {kDetailPayloadCutShort, -3, "", "damaged package data: the content of data\\book.bin is longer than the script"},
      {kDetailSectionTableDamaged, -3, "", "damaged book book.v1: its section table puts section 0 inside the header"},
      {kDetailBookBlock, -3, "", "data\\book.bin section 5: book block is damaged"},
      {kDetailUnsafeName, -4, "..\\x", "unsafe name ..\\x: it reaches outside the installation folder"},
      {kDetailOutOfMemory, -5, "", "out of memory"},
      {kDetailPackageDoesNotOpen, -6, "", "package does not open (No such file or directory)"},
      {kDetailPackageSizes, -7, "", "damaged package: its sizes are impossible for the file"},
      {kDetailPackageDoesNotUncompress, -7, "", "damaged package: its data does not uncompress"},
      {kDetailRenameFailed, -2, "", "the new data\\book.bin could not be put in place (No such file or directory)"},
      {kDetailPackageIsFolder, -6, "", "package is a folder, not a file"},
      {kDetailMoveAsideFailed, -2, "",
       "data\\book.bin could not be moved aside as book.v1 (No such file or directory)"},
      {kDetailTargetIsFolder, -2, "", "target data\\book.bin is a folder, not a file"},
      {kDetailFolderMissing, -2, "", "the installation folder does not exist"},
      {kDetailJournalDoesNotOpen, -2, "",
       "the update journal korvane-update.kvjournal cannot be created in the installation folder (No such file or "
       "directory)"},
      {kDetailJournalWriteFailed, -2, "",
       "the update journal korvane-update.kvjournal could not be written (No such file or directory)"},
      {kDetailBusy, -8, "", "another update is running in this folder"},
      {kDetailJournalDamaged, -9, "",
       "korvane-update.kvjournal in the installation folder is not an update journal that can be undone"},
      {kDetailInterruptedRunNotUndone, -9, "", "an interrupted update of this folder could not be undone"},
      {kDetailNameReserved, -4, "a.kvtmp",
       "unsafe name a.kvtmp: it ends in one of the updater's own suffixes (.kvtmp, .kvold, .kvjournal)"},
      {kDetailSameFile, -4, "book.v1", "unsafe names: backup book.v1 and target data\\book.bin are the same file"},
      {kDetailSameFileOnDisk, -4, "data\\BOOK~1.BIN",
       "unsafe names: data\\book.bin and data\\BOOK~1.BIN are one file on the disk (a short name or a second name of "
       "it)"},
      {kDetailNameNotAFile, -4, "data\\", "unsafe name data\\: it names a folder, not a file"},
      {kDetailNameDotOrSpaceEnd, -4, "a.txt.",
       "unsafe name a.txt.: a part of it ends in a dot or a space, which Windows drops"},
      {kDetailNameTooLong, -4, "x", "unsafe name x: a part of it is too long for the updater's own names beside it"},
      {kDetailNameDevice, -4, "data\\aux.txt",
       "unsafe name data\\aux.txt: a part of it is a device name on Windows (CON, PRN, AUX, NUL, COM1-COM9, "
       "LPT1-LPT9, CONIN$, CONOUT$)"},
      {kDetailNameForbiddenCharacter, -4, "a?b.txt",
       "unsafe name a?b.txt: it holds a character that Windows refuses in names (< > \" | ? * or a control "
       "character)"},
      {kDetailPathTooLong, -2, "data\\book.bin.kvtmp",
       "the path of data\\book.bin.kvtmp in the installation folder is longer than the system allows"},
      {kDetailTargetFolderMissing, -2, "data", "the folder data of target data\\book.bin does not exist"},
      {kDetailBackupIsFolder, -2, "book.v1", "backup book.v1 is a folder, not a file"},
      {kDetailNotAFile, -2, "book.v1", "book.v1 is not a file (a device or a pipe)"},
      {kDetailEngineNameTaken, -2, "data\\book.bin.kvtmp",
       "data\\book.bin.kvtmp is in the way: the updater writes its own file under that name; move it away"},
      {kDetailCannotTell, -2, "data", "cannot tell what stands under data (No such file or directory)"},
      {kDetailJournalIsLink, -9, "", "a link stands under the update journal's name korvane-update.kvjournal"},
      {kDetailJournalNotAFile, -9, "",
       "korvane-update.kvjournal in the installation folder is not a plain file (a folder, a pipe, a device, or a "
       "file with a second name)"},
      {kDetailJournalNotWritable, -9, "",
       "an interrupted update left its journal korvane-update.kvjournal, which cannot be opened for writing (No such "
       "file or directory)"},
      {kDetailInstalledBookDamaged, -3, "", "damaged book book.v1 section 5: book block is damaged"},
      {kDetailPatchCutShort, -3, "",
       "damaged package data: the patch of data\\book.bin section 5 ends inside an entry"},
      {kDetailBookTooLarge, -3, "", "the patched data\\book.bin section 5 would exceed what a book image can hold"},
      {kDetailFileHeld, -2, "data\\book.bin",
       "data\\book.bin is held by another program; close it and run the update again"},
      {kDetailPackageUnsigned, -10, "", "refused: the package is not signed by the publisher"},
      {kDetailPackageOtherKey, -10, "", "refused: the package is signed with another key than the publisher's"},
      {kDetailPackageChanged, -10, "", "refused: the package has been changed since the publisher signed it"},
      {kDetailPackageOtherEdition, -10, "", "refused: the package is for another edition"},
      {kDetailPackageSealDamaged, -10, "", "refused: the package's manifest or signature is damaged"},
  };
  // Details that had a row. A set holds a value once, so the count below is either 0 or 1.
  std::set<int32_t> seen;
  for (const Row& row : rows) {
    UpdateReport report = ReportOf(row);
    // Set here because ReportOf() leaves it alone. It appears as "section 5" in the lines that
    // name a section; the one for kDetailSectionTableDamaged says section 0 all the same, as its
    // wording does not follow this field.
    report.section = 5;
    char line[1024];
    EXPECT_STREQ(DescribeUpdateFailure(report, line, sizeof line), row.text) << "detail " << row.detail;
    seen.insert(row.detail);
  }
  // Walks the enum's values from kDetailNone up to, but not including, kDetailEnd, so the details
  // must be numbered without gaps. A value without a row fails with its number printed.
  for (int32_t detail = kDetailNone; detail < kDetailEnd; ++detail) EXPECT_EQ(seen.count(detail), 1u) << detail;
  // Where the system names the program that holds the file, the line does.
  UpdateReport held = ReportOf({kDetailFileHeld, -2, "data\\book.bin", ""});
  // The table's row for kDetailFileHeld has no holder and expects no parentheses; with a name here
  // the same report gains " (Scanner.exe)" after "another program".
  strcpy(held.holderName, "Scanner.exe");
  char line[1024];
  EXPECT_STREQ(DescribeUpdateFailure(held, line, sizeof line),
               "data\\book.bin is held by another program (Scanner.exe); close it and run the update again");
}

// The end of the error line: the folder as before, or what stays of an
// interrupted run and which file the next run puts back.
TEST(UpdateResultTest, WhatTheRunLeftIsSaidAsItIs) {
  // The folder state alone does not settle the line: kFolderUntouched stands here twice, and the
  // detail decides between the text about a link and the one about a journal that cannot be
  // written.
  struct Case {
    UpdateDetail detail;
    UpdateFolderState folderState;
    const char* text;
  } cases[] = {
      {kDetailRenameFailed, kFolderAsBefore, "the installation is as it was before the update"},
      {kDetailRenameFailed, kFolderNotRestored,
       "data\\book.bin could not be put back (Permission denied); every previous file is kept, and the next update "
       "of this folder puts them back first"},
      {kDetailFileHeld, kFolderNotRestored,
       "data\\book.bin could not be put back (held by Scanner.exe); every previous file is kept, and the next update "
       "of this folder puts them back first"},
      {kDetailJournalIsLink, kFolderUntouched,
       "nothing was changed, and the folder is as an earlier, interrupted update may have left it; move "
       "korvane-update.kvjournal away only if no update was interrupted"},
      {kDetailBusy, kFolderHeldByAnotherRun, "this run changed nothing"},
      {kDetailJournalNotWritable, kFolderUntouched,
       "nothing was changed; what the interrupted update changed stays in the folder until a run that may write "
       "korvane-update.kvjournal undoes it"},
  };
  for (const Case& c : cases) {
    UpdateReport report;
    // One result serves all the cases, also those about the journal or another run, so the
    // expected lines cannot depend on it.
    report.result = kUpdateTargetFailed;
    report.detail = c.detail;
    report.folderState = c.folderState;
    // Filled in for every case, though only the kFolderNotRestored lines show it; the others must
    // come out without it.
    strcpy(report.unrestoredName, "data\\book.bin");
    // Reads as "Permission denied" in the first kFolderNotRestored case. In the second the error
    // is set as well, but a known holder takes its place in the parentheses.
    report.unrestoredError = EACCES;
    if (c.detail == kDetailFileHeld) strcpy(report.unrestoredHolderName, "Scanner.exe");
    char line[1024];
    EXPECT_STREQ(DescribeFolderState(report, line, sizeof line), c.text) << c.detail;
  }
}

// Two programs, two files: the game holds the book that the run gave up on,
// a scanner the file that its undo could not put back. Each line names the
// program that holds its own file.
TEST(UpdateResultTest, TwoHoldersAreEachNamedForTheirOwnFile) {
  // Only the fields set below carry names. The target's name is not among them, so the held file
  // in the failure line has to come from refusedName.
  UpdateReport report;
  report.result = kUpdateTargetFailed;
  report.detail = kDetailFileHeld;
  report.commandIndex = 1;
  strcpy(report.refusedName, "data\\book.bin");
  strcpy(report.holderName, "Korvane.exe");
  // Makes the folder line speak of the file that was not put back; its name and holder are the two
  // unrestored fields, apart from refusedName and holderName.
  report.folderState = kFolderNotRestored;
  strcpy(report.unrestoredName, "readme.txt");
  strcpy(report.unrestoredHolderName, "Scanner.exe");
  char failure[1024], folder[1024];
  const std::string failureLine = DescribeUpdateFailure(report, failure, sizeof failure);
  const std::string folderLine = DescribeFolderState(report, folder, sizeof folder);
  // Each line is checked twice: it names its own file with its own holder, and the other program
  // does not occur in it at all. The second check catches a line that lists both.
  EXPECT_NE(failureLine.find("data\\book.bin is held by another program (Korvane.exe)"), std::string::npos)
      << failureLine;
  EXPECT_EQ(failureLine.find("Scanner.exe"), std::string::npos) << failureLine;
  EXPECT_NE(folderLine.find("readme.txt could not be put back (held by Scanner.exe)"), std::string::npos) << folderLine;
  EXPECT_EQ(folderLine.find("Korvane.exe"), std::string::npos) << folderLine;
}

// A name from a package or a disk may hold line breaks and escape sequences:
// every name of the report reaches the line with its control characters and
// bytes that are no text as "\\xNN" (double-byte characters as they are), so
// that the line stays one line and says nothing to a terminal.
TEST(UpdateResultTest, NamesCannotBreakTheLine) {
  // Holds a line break that starts a forged outcome line, an escape sequence, a bell, one
  // double-byte character (92 E8) and the byte FF, which is no text.
  const char* forged = "a\r\n==== x outcome: updated\x1b]0;t\x07\x92\xE8\xFF";
  // The doubled backslashes are literal text, while \x92\xE8 are the two real bytes. Five bytes of
  // the name (0D, 0A, 1B, 07, FF) grow from one character to four, so its 35 bytes become 50.
  const char* shown = "a\\x0D\\x0A==== x outcome: updated\\x1B]0;t\\x07\x92\xE8\\xFF";
  UpdateReport report = ReportOf({kDetailNameForbiddenCharacter, -4, forged, ""});
  // Replaces the ordinary names from ReportOf(), so whichever field a line draws on, it gets the
  // forged name.
  strcpy(report.backupName, forged);
  strcpy(report.targetName, forged);
  strcpy(report.sameFileAs, forged);
  strcpy(report.holderName, forged);
  strcpy(report.unrestoredName, forged);
  strcpy(report.unrestoredHolderName, forged);
  const std::string name(shown);
  // Here text is only the start of the expected line, enough to cover the names in it; the table
  // test above compares the full wording.
  const struct {
    UpdateDetail detail;
    std::string text;
  } cases[] = {
      {kDetailNameForbiddenCharacter, "unsafe name " + name + ": it holds a character that Windows refuses"},
      {kDetailBackupDoesNotOpen, "backup file " + name + " does not open"},
      {kDetailMoveAsideFailed, name + " could not be moved aside as " + name},
      {kDetailSameFileOnDisk, "unsafe names: " + name + " and " + name + " are one file on the disk"},
      {kDetailFileHeld, name + " is held by another program (" + name + ")"},
  };
  for (const auto& c : cases) {
    // The same report serves all the cases; only the detail changes, and with it the choice of
    // name fields.
    report.detail = c.detail;
    char line[4096];
    const std::string text = DescribeUpdateFailure(report, line, sizeof line);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix: 0 if
    // the line begins with the text, npos if not.
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    // Looks through the whole line, also past the compared prefix, for the raw form of each byte
    // that had to be escaped.
    EXPECT_EQ(text.find_first_of("\r\n\x1b\x07\xFF"), std::string::npos) << text;
  }
  // The folder line is written by another function and takes its names from the unrestored fields,
  // so the escaping is checked there too, this time on the full line.
  report.folderState = kFolderNotRestored;
  char line[4096];
  EXPECT_STREQ(DescribeFolderState(report, line, sizeof line),
               (name + " could not be put back (held by " + name +
                "); every previous file is kept, and the next update of this folder puts them back first")
                   .c_str());
}

}  // namespace
