// The failure notice's reason line. Compiled, like the updater, with the CP932
// execution character set, so the expected texts are the updater's Shift-JIS
// bytes.
#include "shell/failure_notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

UpdateReport Report(int32_t result, int32_t detail, int32_t commandIndex, const char* backup, const char* target) {
  UpdateReport report;
  report.result = result;
  report.detail = detail;
  report.commandIndex = commandIndex;
  strncpy(report.backupName, backup, kReportNameSize - 1);
  strncpy(report.targetName, target, kReportNameSize - 1);
  return report;
}

TEST(FailureNoticeTest, ReasonNamesTheFileAndWhatWentWrong) {
  struct Case {
    const char* label;
    UpdateReport report;
    const char* reason;
  };
  const Case cases[] = {
      {"backup missing", Report(kUpdateBackupMissing, kDetailBackupDoesNotOpen, 0, "book.bak", "book.bin"),
       "book.bin: バックアップファイル book.bak を開けませんでした。"},
      {"no stream over the script", Report(kUpdateBackupMissing, kDetailOutOfMemory, -1, "", ""),
       "更新データを読み込めませんでした。"},
      {"target not created", Report(kUpdateTargetFailed, kDetailTargetDoesNotOpen, 1, "a.bak", "data\\div.bin"),
       "data\\div.bin: ファイルを作成できませんでした。アクセス権限を確認してください。"},
      {"short write", Report(kUpdateTargetFailed, kDetailTargetWriteFailed, 1, "a.bak", "a.bin"),
       "a.bin: ファイルの書き込みに失敗しました。ディスクの空き容量を確認してください。"},
      {"not moved aside", Report(kUpdateTargetFailed, kDetailMoveAsideFailed, 2, "readme.bak", "readme.txt"),
       "readme.txt: 移動できませんでした。ファイルを使っているアプリケーションを終了してください。"},
      {"not put in place", Report(kUpdateTargetFailed, kDetailRenameFailed, 2, "r.bak", "readme.txt"),
       "readme.txt: 新しいファイルに置き換えられませんでした。"},
      {"damaged command", Report(kUpdateDamaged, kDetailBookBlock, 0, "book.bak", "book.bin"),
       "book.bin: 更新データが壊れています。"},
      {"damaged name", Report(kUpdateDamaged, kDetailNameCutShort, 3, "", ""), "upda.dat: 更新データが壊れています。"},
      {"unsafe name", Report(kUpdateUnsafeName, kDetailUnsafeName, 0, "x.bak", "..\\x.txt"),
       "upda.dat: 更新データのファイル名 (..\\x.txt, x.bak) が正しくありません。"},
      {"out of memory", Report(kUpdateOutOfMemory, kDetailOutOfMemory, -1, "", ""), "メモリが足りません。"},
      {"package missing", Report(kUpdatePackageMissing, kDetailPackageDoesNotOpen, -1, "", ""),
       "upda.dat: 更新ファイルを開けませんでした。"},
      {"package is a folder", Report(kUpdatePackageMissing, kDetailPackageIsFolder, -1, "", ""),
       "upda.dat: 更新ファイルではなくフォルダです。"},
      {"package damaged", Report(kUpdatePackageDamaged, kDetailPackageDoesNotUncompress, -1, "", ""),
       "upda.dat: 更新ファイルが壊れています。展開できませんでした。"},
      {"another run", Report(kUpdateBusy, kDetailBusy, -1, "", ""), "このフォルダでは別の更新が実行中です。"},
      {"interrupted run not undone", Report(kUpdateNotUndone, kDetailInterruptedRunNotUndone, -1, "", ""),
       "前回中断された更新を元に戻せませんでした。"},
      {"journal damaged", Report(kUpdateNotUndone, kDetailJournalDamaged, -1, "", ""),
       "インストール先の korvane-update.kvjournal を更新の記録として読み込めませんでした。"},
      {"folder missing", Report(kUpdateTargetFailed, kDetailFolderMissing, -1, "", ""),
       "インストール先のフォルダがありません。"},
      {"journal not written", Report(kUpdateTargetFailed, kDetailJournalWriteFailed, 2, "a.bak", "a.bin"),
       "インストール先に更新の記録 (korvane-update.kvjournal) を書き込めませんでした。"
       "アクセス権限とディスクの空き容量を確認してください。"},
      {"unknown result", Report(-99, kDetailNone, -1, "", ""), "upda.dat: エラー -99 が発生しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char reason[1024];
    DescribeFailureInJapanese(c.report, "upda.dat", reason, sizeof(reason));
    EXPECT_EQ(std::string(reason), std::string(c.reason));
  }
}

TEST(FailureNoticeTest, NoticeIsTheFixedLineThenTheReason) {
  TextBuffer notice;
  ASSERT_EQ(
      ComposeFailureNotice(Report(kUpdatePackageMissing, kDetailPackageDoesNotOpen, -1, "", ""), "updc.dat", &notice),
      0);
  EXPECT_EQ(std::string(notice.text), std::string("更新に失敗しました\r\nupdc.dat: 更新ファイルを開けませんでした。\r\n"
                                                  "インストール先は更新前のままです。"));
  // The Shift-JIS bytes of the fixed line, as the updater hands them to the
  // "A" functions.
  EXPECT_EQ(0, memcmp(notice.text, "\x8D\x58\x90\x56\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\r\n", 20));
}

// The notice's last line: the folder as before, or the file that the next
// run puts back.
TEST(FailureNoticeTest, LastLineSaysWhatBecameOfTheFolder) {
  UpdateReport report = Report(kUpdateDamaged, kDetailBookBlock, 2, "book.bak", "book.bin");
  char line[1024];
  DescribeFolderStateInJapanese(report, line, sizeof(line));
  EXPECT_EQ(std::string(line), "インストール先は更新前のままです。");
  report.folderState = kFolderNotRestored;
  strcpy(report.unrestoredName, "data\\div.bin");
  DescribeFolderStateInJapanese(report, line, sizeof(line));
  EXPECT_EQ(std::string(line), "data\\div.bin を戻せませんでした。もう一度実行すると元に戻ります。");
  TextBuffer notice;
  ASSERT_EQ(ComposeFailureNotice(report, "updb.dat", &notice), 0);
  EXPECT_EQ(std::string(notice.text),
            "更新に失敗しました\r\nbook.bin: 更新データが壊れています。\r\n" + std::string(line));
  report = Report(kUpdateNotUndone, kDetailJournalDamaged, -1, "", "");
  report.folderState = kFolderNotRestored;
  DescribeFolderStateInJapanese(report, line, sizeof(line));
  EXPECT_EQ(std::string(line), "インストール先のファイルは変更していません。");
}

TEST(FailureNoticeTest, NamesWithoutTheirNulAreCutInsideTheField) {
  UpdateReport report = Report(kUpdateTargetFailed, kDetailTargetDoesNotOpen, 0, "", "");
  memset(report.targetName, 'n', sizeof(report.targetName));
  char reason[1024];
  DescribeFailureInJapanese(report, "upda.dat", reason, sizeof(reason));
  EXPECT_EQ(std::string(reason).find(std::string(kReportNameSize - 1, 'n') + ":"), 0u);
}

TEST(FailureNoticeTest, ReasonIsCutToTheBuffer) {
  char reason[8];
  memset(reason, 'x', sizeof(reason));
  DescribeFailureInJapanese(Report(kUpdateOutOfMemory, kDetailOutOfMemory, -1, "", ""), "upda.dat", reason,
                            sizeof(reason));
  EXPECT_EQ(strlen(reason), 7u);
}

}  // namespace
