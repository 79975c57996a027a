#include "shell/failure_notice.h"

#include <cstdio>
#include <cstring>

#include "update/update_journal.h"

const char kUpdateFailedText[] = "更新に失敗しました";

namespace {

// A name from the report, which is cut to fit; forced to end inside its field.
struct ReportName {
  explicit ReportName(const char (&field)[kReportNameSize]) {
    memcpy(text, field, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
  }
  char text[kReportNameSize];
};

}  // namespace

void DescribeFailureInJapanese(const UpdateReport& report, const char* packageFile, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  const ReportName backup(report.backupName);
  const ReportName target(report.targetName);
  const size_t size = static_cast<size_t>(bufferSize);
  switch (report.result) {
    case kUpdateBackupMissing:
      if (report.commandIndex < 0) {
        snprintf(buffer, size, "更新データを読み込めませんでした。");
      } else {
        snprintf(buffer, size, "%s: バックアップファイル %s を開けませんでした。", target.text, backup.text);
      }
      return;
    case kUpdateTargetFailed:
      if (report.detail == kDetailFolderMissing) {
        snprintf(buffer, size, "インストール先のフォルダがありません。");
      } else if (report.detail == kDetailJournalDoesNotOpen || report.detail == kDetailJournalWriteFailed) {
        snprintf(buffer, size,
                 "インストール先に更新の記録 (%s) "
                 "を書き込めませんでした。アクセス権限とディスクの空き容量を確認してください。",
                 kJournalName);
      } else if (report.detail == kDetailTargetWriteFailed) {
        snprintf(buffer, size, "%s: ファイルの書き込みに失敗しました。ディスクの空き容量を確認してください。",
                 target.text);
      } else if (report.detail == kDetailMoveAsideFailed) {
        snprintf(buffer, size, "%s: 移動できませんでした。ファイルを使っているアプリケーションを終了してください。",
                 target.text);
      } else if (report.detail == kDetailRenameFailed) {
        snprintf(buffer, size, "%s: 新しいファイルに置き換えられませんでした。", target.text);
      } else {
        snprintf(buffer, size, "%s: ファイルを作成できませんでした。アクセス権限を確認してください。", target.text);
      }
      return;
    case kUpdateDamaged:
      snprintf(buffer, size, "%s: 更新データが壊れています。", target.text[0] != '\0' ? target.text : packageFile);
      return;
    case kUpdateUnsafeName:
      snprintf(buffer, size, "%s: 更新データのファイル名 (%s, %s) が正しくありません。", packageFile, target.text,
               backup.text);
      return;
    case kUpdateOutOfMemory:
      snprintf(buffer, size, "メモリが足りません。");
      return;
    case kUpdatePackageMissing:
      if (report.detail == kDetailPackageIsFolder) {
        snprintf(buffer, size, "%s: 更新ファイルではなくフォルダです。", packageFile);
      } else {
        snprintf(buffer, size, "%s: 更新ファイルを開けませんでした。", packageFile);
      }
      return;
    case kUpdatePackageDamaged:
      snprintf(buffer, size, "%s: 更新ファイルが壊れています。展開できませんでした。", packageFile);
      return;
    case kUpdateBusy:
      snprintf(buffer, size, "このフォルダでは別の更新が実行中です。");
      return;
    case kUpdateNotUndone:
      if (report.detail == kDetailJournalDamaged) {
        snprintf(buffer, size, "インストール先の %s を更新の記録として読み込めませんでした。", kJournalName);
      } else {
        snprintf(buffer, size, "前回中断された更新を元に戻せませんでした。");
      }
      return;
    default:
      snprintf(buffer, size, "%s: エラー %d が発生しました。", packageFile, static_cast<int>(report.result));
      return;
  }
}

void DescribeFolderStateInJapanese(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  const size_t size = static_cast<size_t>(bufferSize);
  if (report.folderState == kFolderAsBefore) {
    snprintf(buffer, size, "インストール先は更新前のままです。");
  } else if (report.detail == kDetailJournalDamaged) {
    snprintf(buffer, size, "インストール先のファイルは変更していません。");
  } else {
    const ReportName name(report.unrestoredName);
    snprintf(buffer, size, "%s を戻せませんでした。もう一度実行すると元に戻ります。", name.text);
  }
}

int32_t ComposeFailureNotice(const UpdateReport& report, const char* packageFile, TextBuffer* notice) {
  char reason[3 * kReportNameSize + 256], folder[kReportNameSize + 256];
  DescribeFailureInJapanese(report, packageFile, reason, sizeof(reason));
  DescribeFolderStateInJapanese(report, folder, sizeof(folder));
  if (notice->Append(kUpdateFailedText) != 0 || notice->Append("\r\n") != 0 || notice->Append(reason) != 0 ||
      notice->Append("\r\n") != 0 || notice->Append(folder) != 0) {
    return -1;
  }
  return 0;
}
