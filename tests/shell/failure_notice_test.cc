// The failure notice's reason line. Compiled, like the updater, with the CP932
// execution character set, so the expected texts are the updater's Shift-JIS
// bytes.
#include "shell/failure_notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "update/sjis_path.h"

namespace {

UpdateReport Report(int32_t result, int32_t detail, int32_t commandIndex, const char* backup, const char* target,
                    const char* refused = "") {
  UpdateReport report;
  report.result = static_cast<UpdateResult>(result);  // also results that no run gives
  report.detail = static_cast<UpdateDetail>(detail);
  report.commandIndex = commandIndex;
  strncpy(report.backupName, backup, kReportNameSize - 1);
  strncpy(report.targetName, target, kReportNameSize - 1);
  strncpy(report.refusedName, refused, kReportNameSize - 1);
  return report;
}

// `report` with the earlier name of a file that it refuses under a second name.
UpdateReport SameFileOnDisk(UpdateReport report, const char* earlier) {
  strncpy(report.sameFileAs, earlier, kReportNameSize - 1);
  return report;
}

// Every detail has its own line, chosen by the detail alone: a fault of the
// installed book is never blamed on the update data.
TEST(FailureNoticeTest, EveryDetailHasItsOwnReason) {
  struct Case {
    UpdateReport report;
    const char* reason;
  };
  const Case cases[] = {
      {Report(-99, kDetailNone, -1, "", ""), "upda.dat: エラー -99 が発生しました。"},
      {Report(kUpdateBackupMissing, kDetailBackupDoesNotOpen, 0, "book.bak", "book.bin"),
       "book.bin: バックアップファイル book.bak を開けませんでした。"},
      {Report(kUpdateTargetFailed, kDetailTargetDoesNotOpen, 1, "a.bak", "data\\div.bin"),
       "data\\div.bin: ファイルを作成できませんでした。アクセス権限を確認してください。"},
      {Report(kUpdateTargetFailed, kDetailTargetWriteFailed, 1, "a.bak", "a.bin"),
       "a.bin: ファイルの書き込みに失敗しました。ディスクの空き容量を確認してください。"},
      {Report(kUpdateDamaged, kDetailNameCutShort, 3, "", ""), "upda.dat: 更新データが壊れています。"},
      {Report(kUpdateDamaged, kDetailNameNotTerminated, 3, "", ""), "upda.dat: 更新データが壊れています。"},
      {Report(kUpdateDamaged, kDetailPayloadCutShort, 1, "r.bak", "readme.txt"),
       "readme.txt: 更新データが壊れています。"},
      {Report(kUpdateDamaged, kDetailSectionTableDamaged, 0, "div.v1", "div.bin"),
       "div.bin: インストールされている div.v1 が壊れています。"},
      {Report(kUpdateDamaged, kDetailBookBlock, 0, "book.bak", "book.bin"),
       "book.bin: 定跡データを更新できませんでした。"},
      {Report(kUpdateUnsafeName, kDetailUnsafeName, 0, "x.bak", "..\\x.txt", "..\\x.txt"),
       "upda.dat: 更新データのファイル名 ..\\x.txt がインストール先の外を指しています。"},
      {Report(kUpdateOutOfMemory, kDetailOutOfMemory, -1, "", ""), "メモリが足りません。"},
      {Report(kUpdatePackageMissing, kDetailPackageDoesNotOpen, -1, "", ""),
       "upda.dat: 更新ファイルを開けませんでした。"},
      {Report(kUpdatePackageDamaged, kDetailPackageSizes, -1, "", ""),
       "upda.dat: 更新ファイルが壊れています。展開できませんでした。"},
      {Report(kUpdatePackageDamaged, kDetailPackageDoesNotUncompress, -1, "", ""),
       "upda.dat: 更新ファイルが壊れています。展開できませんでした。"},
      {Report(kUpdateTargetFailed, kDetailRenameFailed, 2, "r.bak", "readme.txt"),
       "readme.txt: 新しいファイルに置き換えられませんでした。"},
      {Report(kUpdatePackageMissing, kDetailPackageIsFolder, -1, "", ""),
       "upda.dat: 更新ファイルではなくフォルダです。"},
      {Report(kUpdateTargetFailed, kDetailMoveAsideFailed, 2, "readme.bak", "readme.txt"),
       "readme.txt: 移動できませんでした。ファイルを使っているアプリケーションを終了してください。"},
      {Report(kUpdateTargetFailed, kDetailTargetIsFolder, 0, "a.bak", "a.txt"),
       "a.txt: ファイルではなくフォルダです。"},
      {Report(kUpdateTargetFailed, kDetailFolderMissing, -1, "", ""), "インストール先のフォルダがありません。"},
      {Report(kUpdateTargetFailed, kDetailJournalDoesNotOpen, -1, "", ""),
       "インストール先に更新の記録 (korvane-update.kvjournal) を書き込めませんでした。"
       "アクセス権限とディスクの空き容量を確認してください。"},
      {Report(kUpdateTargetFailed, kDetailJournalWriteFailed, 2, "a.bak", "a.bin"),
       "インストール先に更新の記録 (korvane-update.kvjournal) を書き込めませんでした。"
       "アクセス権限とディスクの空き容量を確認してください。"},
      {Report(kUpdateBusy, kDetailBusy, -1, "", ""), "このフォルダでは別の更新が実行中です。"},
      {Report(kUpdateNotUndone, kDetailJournalDamaged, -1, "", ""),
       "インストール先の korvane-update.kvjournal を更新の記録として読み込めませんでした。"},
      {Report(kUpdateNotUndone, kDetailInterruptedRunNotUndone, -1, "", ""),
       "前回中断された更新を元に戻せませんでした。"},
      {Report(kUpdateUnsafeName, kDetailNameReserved, 0, "a.bak", "a.kvtmp", "a.kvtmp"),
       "upda.dat: 更新データのファイル名 a.kvtmp は更新プログラムが使う名前です。"},
      {Report(kUpdateUnsafeName, kDetailSameFile, 0, ".\\a.txt", "a.txt", ".\\a.txt"),
       "upda.dat: 更新データのファイル名 a.txt と .\\a.txt が同じファイルを指しています。"},
      {SameFileOnDisk(
           Report(kUpdateUnsafeName, kDetailSameFileOnDisk, 0, "LONGFI~1.TXT", "LongFileName.txt", "LONGFI~1.TXT"),
           "LongFileName.txt"),
       "upda.dat: 更新データのファイル名 LongFileName.txt と LONGFI~1.TXT がディスク上で同じファイルを指しています。"},
      {Report(kUpdateUnsafeName, kDetailNameNotAFile, 0, "a.bak", "a.txt\\", "a.txt\\"),
       "upda.dat: 更新データのファイル名 a.txt\\ がフォルダを指しています。"},
      {Report(kUpdateUnsafeName, kDetailNameDotOrSpaceEnd, 0, "a.bak", "a.txt.", "a.txt."),
       "upda.dat: 更新データのファイル名 a.txt. の末尾がピリオドか空白です。"},
      {Report(kUpdateUnsafeName, kDetailNameTooLong, 0, "a.bak", "aaa", "aaa"),
       "upda.dat: 更新データのファイル名 aaa が長すぎます。"},
      {Report(kUpdateUnsafeName, kDetailNameDevice, 0, "con.bak", "con", "con"),
       "upda.dat: 更新データのファイル名 con はWindowsの装置名です。"},
      {Report(kUpdateUnsafeName, kDetailNameForbiddenCharacter, 0, "a.bak", "a*.txt", "a*.txt"),
       "upda.dat: 更新データのファイル名 a*.txt にWindowsで使えない文字があります。"},
      {Report(kUpdateTargetFailed, kDetailPathTooLong, 0, "a.bak", "a.txt", "a.txt.kvtmp"),
       "a.txt.kvtmp: インストール先のパスが長すぎます。"},
      {Report(kUpdateTargetFailed, kDetailTargetFolderMissing, 0, "a.bak", "data\\a.txt", "data"),
       "data\\a.txt: フォルダ data がありません。"},
      {Report(kUpdateTargetFailed, kDetailBackupIsFolder, 0, "a.bak", "a.txt", "a.bak"),
       "a.txt: バックアップ a.bak がフォルダです。"},
      {Report(kUpdateTargetFailed, kDetailNotAFile, 0, "a.bak", "a.txt", "a.txt"),
       "a.txt: 通常のファイルではありません。"},
      {Report(kUpdateTargetFailed, kDetailEngineNameTaken, 0, "a.bak", "a.txt", "a.txt.kvtmp"),
       "a.txt.kvtmp が残っているため更新できません。このファイルを移動してください。"},
      {Report(kUpdateTargetFailed, kDetailCannotTell, 0, "a.bak", "data\\a.txt", "data"),
       "data を確認できませんでした。アクセス権限を確認してください。"},
      {Report(kUpdateNotUndone, kDetailJournalIsLink, -1, "", ""),
       "インストール先の korvane-update.kvjournal がリンクです。"},
      {Report(kUpdateNotUndone, kDetailJournalNotAFile, -1, "", ""),
       "インストール先の korvane-update.kvjournal が通常のファイルではありません。"},
      {Report(kUpdateNotUndone, kDetailJournalNotWritable, -1, "", ""),
       "前回中断された更新の記録 (korvane-update.kvjournal) に書き込めません。アクセス権限を確認してください。"},
      {Report(kUpdateDamaged, kDetailInstalledBookDamaged, 0, "book.bak", "book.bin"),
       "book.bin: インストールされている book.bak が壊れています。"},
      {Report(kUpdateDamaged, kDetailPatchCutShort, 0, "book.bak", "book.bin"), "book.bin: 更新データが壊れています。"},
      {Report(kUpdateDamaged, kDetailBookTooLarge, 0, "book.bak", "book.bin"),
       "book.bin: 更新後の定跡データが大きすぎます。"},
      {Report(kUpdateTargetFailed, kDetailFileHeld, 0, "book\\jsk.v1", "book\\jsk.bin", "book\\jsk.bin"),
       "book\\jsk.bin が他のプログラムで使用中です。"},
      {Report(kUpdatePackageRefused, kDetailPackageUnsigned, -1, "", ""),
       "upda.dat: 正規の更新ファイルではありません（署名がありません）。配布元から入手し直してください。"},
      {Report(kUpdatePackageRefused, kDetailPackageOtherKey, -1, "", ""),
       "upda.dat: 正規の更新ファイルではありません（別の署名です）。配布元から入手し直してください。"},
      {Report(kUpdatePackageRefused, kDetailPackageChanged, -1, "", ""),
       "upda.dat: 更新ファイルが改変されているか壊れています。配布元から入手し直してください。"},
      {Report(kUpdatePackageRefused, kDetailPackageOtherEdition, -1, "", ""),
       "upda.dat: 別のエディション用の更新ファイルです。"},
      {Report(kUpdatePackageRefused, kDetailPackageSealDamaged, -1, "", ""),
       "upda.dat: 更新ファイルの署名情報が壊れています。配布元から入手し直してください。"},
  };
  std::set<int32_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.detail);
    char reason[1024];
    DescribeFailureInJapanese(c.report, "upda.dat", reason, sizeof(reason));
    EXPECT_EQ(std::string(reason), std::string(c.reason));
    seen.insert(c.report.detail);
  }
  for (int32_t detail = kDetailNone; detail < kDetailEnd; ++detail) EXPECT_EQ(seen.count(detail), 1u) << detail;
  // Where the system names the program that holds the file, the line does.
  UpdateReport held = Report(kUpdateTargetFailed, kDetailFileHeld, 0, "a.v1", "a.bin", "a.bin");
  strcpy(held.holderName, "Korvane.exe");
  char reason[1024];
  DescribeFailureInJapanese(held, "upda.dat", reason, sizeof(reason));
  EXPECT_EQ(std::string(reason), "a.bin が他のプログラム (Korvane.exe) で使用中です。");
}

// The whole notice: the fixed line, the reason and what became of the folder,
// one line each.
TEST(FailureNoticeTest, NoticeIsTheFixedLineTheReasonAndTheFolder) {
  UpdateReport notRestored = Report(kUpdateDamaged, kDetailInstalledBookDamaged, 2, "book.bak", "book.bin");
  notRestored.folderState = kFolderNotRestored;
  strcpy(notRestored.unrestoredName, "data\\div.bin");
  struct Case {
    const char* label;
    UpdateReport report;
    const char* packageFile;
    const char* notice;
  };
  const Case cases[] = {
      {"the folder as before", Report(kUpdatePackageMissing, kDetailPackageDoesNotOpen, -1, "", ""), "updc.dat",
       "更新に失敗しました\r\nupdc.dat: 更新ファイルを開けませんでした。\r\nインストール先は更新前のままです。"},
      {"a file not put back", notRestored, "updb.dat",
       "更新に失敗しました\r\nbook.bin: インストールされている book.bak が壊れています。\r\n"
       "data\\div.bin を戻せませんでした。もう一度実行すると元に戻ります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextBuffer notice;
    ASSERT_EQ(ComposeFailureNotice(c.report, c.packageFile, &notice), 0);
    EXPECT_EQ(std::string(notice.text), c.notice);
    // The Shift-JIS bytes of the fixed line, which the updater converts from
    // code page 932 for the wide calls.
    EXPECT_EQ(0,
              memcmp(notice.text, "\x8D\x58\x90\x56\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\r\n", 20));
  }
}

// The notice's last line: the folder as before, or the file that the next
// run puts back, or that an interrupted run's changes stay.
TEST(FailureNoticeTest, LastLineSaysWhatBecameOfTheFolder) {
  struct Case {
    UpdateDetail detail;
    UpdateFolderState folderState;
    const char* line;
  } cases[] = {
      {kDetailInstalledBookDamaged, kFolderAsBefore, "インストール先は更新前のままです。"},
      {kDetailInstalledBookDamaged, kFolderNotRestored,
       "data\\div.bin を戻せませんでした。もう一度実行すると元に戻ります。"},
      {kDetailJournalDamaged, kFolderUntouched, "インストール先のファイルは変更していません。"},
      {kDetailJournalIsLink, kFolderUntouched, "インストール先のファイルは変更していません。"},
      {kDetailBusy, kFolderHeldByAnotherRun, "インストール先のファイルは変更していません。"},
      {kDetailJournalNotWritable, kFolderUntouched, "ファイルは変更していません。前回の更新による変更が残っています。"},
  };
  for (const Case& c : cases) {
    UpdateReport report = Report(kUpdateDamaged, c.detail, 2, "book.bak", "book.bin");
    report.folderState = c.folderState;
    strcpy(report.unrestoredName, "data\\div.bin");
    char line[1024];
    DescribeFolderStateInJapanese(report, line, sizeof(line));
    EXPECT_EQ(std::string(line), c.line) << c.detail;
  }
}

TEST(FailureNoticeTest, NamesWithoutTheirNulAreCutInsideTheFieldAndShortened) {
  UpdateReport report = Report(kUpdateTargetFailed, kDetailTargetDoesNotOpen, 0, "", "");
  memset(report.targetName, 'n', sizeof(report.targetName));
  report.targetName[sizeof(report.targetName) - 1] = 'e';  // past the field's last byte kept: never shown
  char reason[1024];
  DescribeFailureInJapanese(report, "upda.dat", reason, sizeof(reason));
  const size_t head = (kShownNameWidth - 2) / 3, tail = kShownNameWidth - 2 - head;
  EXPECT_EQ(std::string(reason).find(std::string(head, 'n') + "…" + std::string(tail, 'n') + ":"), 0u) << reason;
}

// A long name keeps its start and its end, "…" between them, within the
// width, cut between characters however the characters fall: each part is the
// longest that fits its share, a walk over the lead bytes from the start
// telling where a character begins (a second byte may look like a lead byte
// or be 0x5C).
TEST(FailureNoticeTest, LongNamesAreShortenedInTheMiddleBetweenCharacters) {
  std::string name;
  while (name.size() < 120) name += std::string("ab\\") + "\xB1" + "メン" + "表ソ" + "ゼ";
  std::set<size_t> boundaries = {name.size()};
  for (size_t at = 0; at < name.size(); at += IsSjisLeadByte(static_cast<uint8_t>(name[at])) ? 2 : 1) {
    boundaries.insert(at);
  }
  for (int32_t width = 4; width <= static_cast<int32_t>(name.size()) + 1; ++width) {
    SCOPED_TRACE(width);
    char shown[256];
    memset(shown, 'x', sizeof(shown));
    ShortenName(name.c_str(), width, shown, sizeof(shown));
    const std::string text = shown;
    if (static_cast<size_t>(width) >= name.size()) {
      EXPECT_EQ(text, name) << "whole when it fits";
      continue;
    }
    ASSERT_LE(text.size(), static_cast<size_t>(width));
    const size_t mark = text.find("…");
    ASSERT_NE(mark, std::string::npos);
    const size_t kept = static_cast<size_t>(width) - 2, headShare = kept / 3, tailShare = kept - headShare;
    const size_t head = *std::prev(boundaries.upper_bound(headShare));
    const size_t tail = *boundaries.lower_bound(name.size() - tailShare);
    EXPECT_EQ(mark, head);
    EXPECT_EQ(text.substr(0, mark), name.substr(0, head));
    EXPECT_EQ(text.substr(mark + 2), name.substr(tail));
  }
  // A short name is shown whole, and a buffer too small cuts between
  // characters.
  char shown[8];
  ShortenName("ab", kShownNameWidth, shown, sizeof(shown));
  EXPECT_STREQ(shown, "ab");
  ShortenName("メンメンメン", kShownNameWidth, shown, 6);
  EXPECT_STREQ(shown, "メン");
}

// The held file's line shortens both the file and the program that holds it.
TEST(FailureNoticeTest, HeldFileLineShortensTheFileAndTheProgram) {
  const std::string name(200, 'f'), holder(200, 'p');
  char line[1024];
  DescribeHeldFileInJapanese(name.c_str(), holder.c_str(), line, sizeof(line));
  char shownName[256], shownHolder[256];
  ShortenName(name.c_str(), kShownNameWidth, shownName, sizeof(shownName));
  ShortenName(holder.c_str(), kShownHolderWidth, shownHolder, sizeof(shownHolder));
  EXPECT_EQ(std::string(line), std::string(shownName) + " が他のプログラム (" + shownHolder + ") で使用中です。");
}

// A folder that the engine cannot name: the fixed line, the folder as shown
// and why, and that nothing changed.
TEST(FailureNoticeTest, FolderNameNoticeNamesTheFolder) {
  TextBuffer notice;
  ASSERT_EQ(ComposeFolderNameNotice("C:\\??\\Korvane", &notice), 0);
  EXPECT_EQ(
      std::string(notice.text),
      "更新に失敗しました\r\nC:\\??\\Korvane: インストール先のフォルダ名に、更新できない文字が含まれています。\r\n"
      "インストール先のファイルは変更していません。");
  const std::string deep(300, 'd');
  TextBuffer shortened;
  ASSERT_EQ(ComposeFolderNameNotice(deep.c_str(), &shortened), 0);
  char shown[256];
  ShortenName(deep.c_str(), kShownFolderWidth, shown, sizeof(shown));
  EXPECT_NE(std::string(shortened.text).find(std::string("\r\n") + shown + ": "), std::string::npos);
}

// A reason cut to a small buffer ends between two characters: never on the
// first byte of a double-byte one, whatever the buffer's size.
TEST(FailureNoticeTest, ReasonIsCutBetweenCharacters) {
  const std::string whole = "メモリが足りません。";  // double-byte characters only
  for (int32_t size = 1; size <= static_cast<int32_t>(whole.size()) + 1; ++size) {
    char reason[64];
    memset(reason, 'x', sizeof(reason));
    DescribeFailureInJapanese(Report(kUpdateOutOfMemory, kDetailOutOfMemory, -1, "", ""), "upda.dat", reason, size);
    const size_t length = strlen(reason);
    EXPECT_EQ(length, static_cast<size_t>((size - 1) / 2 * 2)) << size;
    EXPECT_EQ(whole.compare(0, length, reason), 0) << size;
  }
}

// A held file's line with a name of every kind of character, cut to every
// size of buffer: an odd run of ASCII, a half-width katakana (one byte above
// 0x80), double-byte characters whose second byte could itself be a lead byte
// (0x81 to 0x9F) or is 0x5C. Each cut is the longest start of the whole line
// that fits and ends between two characters, as a walk over the lead bytes
// from the start finds them.
TEST(FailureNoticeTest, MixedNameIsCutBetweenCharactersAtEverySize) {
  const std::string name = std::string("abc") + "\xB1" + "メン" + "表ソ" + "x" + "ゼ";  // ゼ: 0x83 0x5B
  ASSERT_EQ(name, "abc\xB1\x83\x81\x83\x93\x95\x5C\x83\x5Cx\x83\x5B");
  char whole[256];
  DescribeHeldFileInJapanese(name.c_str(), "", whole, sizeof(whole));
  const std::string line = whole;
  ASSERT_EQ(line.compare(0, name.size() + 1, name + " "), 0) << line;
  std::set<size_t> boundaries = {line.size()};  // where a character begins, and the end
  for (size_t at = 0; at < line.size(); at += IsSjisLeadByte(static_cast<uint8_t>(line[at])) ? 2 : 1) {
    boundaries.insert(at);
  }
  ASSERT_EQ(boundaries.count(name.size()), 1u) << "the name's characters are walked as the test means them";
  for (int32_t size = 1; size <= static_cast<int32_t>(line.size()) + 1; ++size) {
    char cut[256];
    memset(cut, 'x', sizeof(cut));
    DescribeHeldFileInJapanese(name.c_str(), "", cut, size);
    const size_t length = strnlen(cut, sizeof(cut));
    const size_t longest = *std::prev(boundaries.upper_bound(static_cast<size_t>(size - 1)));
    EXPECT_EQ(length, longest) << "buffer of " << size;
    EXPECT_EQ(line.compare(0, length, cut), 0) << "buffer of " << size;
  }
}

// A name from a package that holds line breaks, an escape sequence or bytes
// that are no text is shown with those bytes as "\xNN": in the reason, the
// held file's line and the folder's line, so that it can neither break the
// notice's lines nor hide what follows.
TEST(FailureNoticeTest, NamesShowWhatIsNoTextEscaped) {
  const char* const name = "a\r\nb\x1B[2J\x7F\xFF.txt";
  const std::string shown = "a\\x0D\\x0Ab\\x1B[2J\\x7F\\xFF.txt";
  char reason[1024];
  DescribeFailureInJapanese(Report(kUpdateTargetFailed, kDetailTargetDoesNotOpen, 0, "a.bak", name), "upda.dat", reason,
                            sizeof(reason));
  EXPECT_EQ(std::string(reason), shown + ": ファイルを作成できませんでした。アクセス権限を確認してください。");
  DescribeHeldFileInJapanese(name, "game\r\n.exe", reason, sizeof(reason));
  EXPECT_EQ(std::string(reason), shown + " が他のプログラム (game\\x0D\\x0A.exe) で使用中です。");
  UpdateReport notRestored = Report(kUpdateTargetFailed, kDetailFileHeld, 0, "a.bak", "a.txt", "a.txt");
  notRestored.folderState = kFolderNotRestored;
  strcpy(notRestored.unrestoredName, name);
  TextBuffer notice;
  ASSERT_EQ(ComposeFailureNotice(notRestored, "upda.dat", &notice), 0);
  EXPECT_EQ(std::string(notice.text), "更新に失敗しました\r\na.txt が他のプログラムで使用中です。\r\n" + shown +
                                          " を戻せませんでした。もう一度実行すると元に戻ります。");
  // A lead byte whose second byte is no second byte, and one at the end.
  char shortName[64];
  ShortenName("\x83\x0A\x83", kShownNameWidth, shortName, sizeof(shortName));
  EXPECT_STREQ(shortName, "\\x83\\x0A\\x83");
}

// A long name with escaped bytes is shortened on its shown text, cut between
// shown characters: never inside a "\xNN" (nor a double-byte character), at
// every width and every buffer size.
TEST(FailureNoticeTest, EscapedNamesAreShortenedBetweenShownCharacters) {
  struct Piece {
    const char* bytes;
    const char* shown;
  };
  const Piece pieces[] = {{"ab", "ab"},    {"\r\n", "\\x0D\\x0A"}, {"メ", "メ"},      {"\x1B", "\\x1B"},
                          {"\\", "\\"},    {"\xB1", "\xB1"},       {"\xFF", "\\xFF"}, {"\x81\x7F", "\\x81\\x7F"},
                          {"表ソ", "表ソ"}};
  std::string name, shown;
  std::set<size_t> boundaries;  // where a shown character begins, and the end
  while (name.size() < 100) {
    for (const Piece& piece : pieces) {
      name += piece.bytes;
      for (const char* p = piece.shown; *p != '\0';) {
        boundaries.insert(shown.size());
        const size_t size = *p == '\\' && p[1] == 'x' ? 4 : IsSjisLeadByte(static_cast<uint8_t>(*p)) ? 2 : 1;
        shown.append(p, size);
        p += size;
      }
    }
  }
  boundaries.insert(shown.size());
  for (int32_t width = 4; width <= static_cast<int32_t>(shown.size()) + 1; ++width) {
    SCOPED_TRACE(width);
    char text[512];
    ShortenName(name.c_str(), width, text, sizeof(text));
    const std::string result = text;
    if (static_cast<size_t>(width) >= shown.size()) {
      EXPECT_EQ(result, shown) << "whole when it fits";
      continue;
    }
    ASSERT_LE(result.size(), static_cast<size_t>(width));
    const size_t kept = static_cast<size_t>(width) - 2, headShare = kept / 3, tailShare = kept - headShare;
    const size_t head = *std::prev(boundaries.upper_bound(headShare));
    const size_t tail = *boundaries.lower_bound(shown.size() - tailShare);
    EXPECT_EQ(result, shown.substr(0, head) + "…" + shown.substr(tail));
  }
  for (int32_t size = 1; size <= static_cast<int32_t>(shown.size()) + 1; ++size) {
    SCOPED_TRACE(size);
    char text[512];
    memset(text, 'x', sizeof(text));
    ShortenName(name.c_str(), -1, text, size);
    const size_t longest = *std::prev(boundaries.upper_bound(static_cast<size_t>(size - 1)));
    EXPECT_EQ(std::string(text), shown.substr(0, longest)) << "cut to the buffer between shown characters";
  }
}

}  // namespace
