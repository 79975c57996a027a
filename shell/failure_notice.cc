#include "shell/failure_notice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "stream/shown_text.h"
#include "update/name_rules.h"
#include "update/sjis_path.h"

const char kUpdateFailedText[] = "更新に失敗しました";
const char kFolderNameUnsupportedText[] = "インストール先のフォルダ名に、更新できない文字が含まれています。";

namespace {

// Stands for the part of a name left out (Shift-JIS 0x81 0x63).
const char kEllipsis[] = "…";
// The last line of a notice whose run changed no file.
const char kFolderUntouchedText[] = "インストール先のファイルは変更していません。";

// Ends `text` before a lead byte whose second byte was cut off.
void CutToCharacter(char* text) {
  char* p = text;
  while (*p != '\0') {
    if (!IsSjisLeadByte(static_cast<uint8_t>(*p))) {
      ++p;
    } else if (p[1] == '\0') {
      *p = '\0';  // a lead byte whose second byte was cut off
    } else {
      p += 2;
    }
  }
}

// Prints into a buffer, cut to fit between two characters: a double-byte
// character is never cut in half.
struct Printer {
  char* buffer;
  size_t size;

  void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) >= size) CutToCharacter(buffer);
  }
};

// A name from the report, which is cut to fit; forced to end inside its field.
struct ReportName {
  explicit ReportName(const char (&field)[kReportNameSize]) {
    memcpy(text, field, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
  }
  char text[kReportNameSize];
};

// A name as the box shows it: from a report's field (ReportName) or from a
// text, shortened to `width`.
struct ShownName {
  explicit ShownName(const char (&field)[kReportNameSize], int32_t width = kShownNameWidth) {
    ShortenName(ReportName(field).text, width, text, sizeof(text));
  }
  ShownName(const char* name, int32_t width) { ShortenName(name != nullptr ? name : "", width, text, sizeof(text)); }
  char text[kReportNameSize];
};
static_assert(kShownNameWidth < kReportNameSize && kShownHolderWidth < kReportNameSize &&
                  kShownFolderWidth < kReportNameSize,
              "a shown name fits its buffer");

// Walks a name (Shift-JIS, NUL-terminated) one character at a time, each as
// the box shows it (stream/shown_text.h): a double-byte character whole,
// printable ASCII and half-width katakana as they are, any other byte as
// "\xNN". The shown characters, one after another, are the whole name as
// AppendShownSjis writes it.
class ShownCharacters {
 public:
  explicit ShownCharacters(const char* name) : rest_(name != nullptr ? name : "") {}

  // Moves to the next character; false at the end of the name, or when
  // memory for the shown character runs out.
  bool Next() {
    if (*rest_ == '\0') return false;
    const size_t size =
        IsSjisLeadByte(static_cast<uint8_t>(rest_[0])) && IsSjisTrailByte(static_cast<uint8_t>(rest_[1])) ? 2 : 1;
    char character[3] = {};
    memcpy(character, rest_, size);
    rest_ += size;
    // "\xNN" and its NUL fit the storage kept from the first character on.
    if (shown_.Reset(8) != 0 || AppendShownSjis(character, &shown_) != 0) return false;
    return true;
  }
  const char* Shown() const { return shown_.text; }
  size_t ShownLength() const { return strlen(shown_.text); }

 private:
  const char* rest_;
  TextBuffer shown_;
};

}  // namespace

void ShortenName(const char* name, int32_t width, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  buffer[0] = '\0';
  size_t length = 0;  // of the whole name as shown
  for (ShownCharacters walk(name); walk.Next();) length += walk.ShownLength();
  const size_t ellipsis = sizeof(kEllipsis) - 1;
  const bool shortened = width >= 0 && length > static_cast<size_t>(width);
  // The characters shown: those that begin before `head` or at `tail` and
  // after; the ellipsis stands at `tail`.
  size_t head = length, tail = length;
  if (shortened) {
    const size_t kept = static_cast<size_t>(width) > ellipsis ? static_cast<size_t>(width) - ellipsis : 0;
    // The start: its share of the bytes, ended between two characters.
    const size_t headShare = kept / 3;
    // The end: begins at the first character that leaves no more than its
    // share (none when not even the last character fits).
    const size_t tailShare = kept - headShare;
    head = 0;
    size_t at = 0;
    for (ShownCharacters walk(name); walk.Next(); at += walk.ShownLength()) {
      if (at <= headShare) head = at;
      if (length - at <= tailShare) {
        tail = at;
        break;
      }
    }
  }
  // As many of them as the buffer holds, cut between two shown characters.
  const size_t room = static_cast<size_t>(bufferSize) - 1;
  size_t used = 0;
  const auto put = [&](const char* text, size_t size) {
    if (used + size > room) return false;
    memcpy(buffer + used, text, size);
    used += size;
    buffer[used] = '\0';
    return true;
  };
  bool fits = true;
  size_t at = 0;
  for (ShownCharacters walk(name); fits && walk.Next(); at += walk.ShownLength()) {
    if (shortened && at == tail) fits = put(kEllipsis, ellipsis);
    if (fits && (at < head || at >= tail)) fits = put(walk.Shown(), walk.ShownLength());
  }
  if (fits && shortened && tail == length) put(kEllipsis, ellipsis);
}

void DescribeHeldFileInJapanese(const char* name, const char* holder, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  Printer out{buffer, static_cast<size_t>(bufferSize)};
  const ShownName shownName(name, kShownNameWidth);
  if (holder != nullptr && holder[0] != '\0') {
    return out.Print("%s が他のプログラム (%s) で使用中です。", shownName.text,
                     ShownName(holder, kShownHolderWidth).text);
  }
  out.Print("%s が他のプログラムで使用中です。", shownName.text);
}

void DescribeFailureInJapanese(const UpdateReport& report, const char* packageFile, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  const ShownName backupName(report.backupName);
  const ShownName targetName(report.targetName);
  const ShownName refusedName(report.refusedName);
  const ShownName packageName(packageFile, kShownNameWidth);
  const char* backup = backupName.text;
  const char* target = targetName.text;
  const char* refused = refusedName.text;
  packageFile = packageName.text;
  // Damage found in the script names the command's target where it has one.
  const char* damaged = target[0] != '\0' ? target : packageFile;
  Printer out{buffer, static_cast<size_t>(bufferSize)};
  switch (report.detail) {
    case kDetailBackupDoesNotOpen:
      return out.Print("%s: バックアップファイル %s を開けませんでした。", target, backup);
    case kDetailTargetDoesNotOpen:
      return out.Print("%s: ファイルを作成できませんでした。アクセス権限を確認してください。", target);
    case kDetailTargetWriteFailed:
      return out.Print("%s: ファイルの書き込みに失敗しました。ディスクの空き容量を確認してください。", target);
    case kDetailMoveAsideFailed:
      return out.Print("%s: 移動できませんでした。ファイルを使っているアプリケーションを終了してください。", target);
    case kDetailRenameFailed:
      return out.Print("%s: 新しいファイルに置き換えられませんでした。", target);
    case kDetailTargetIsFolder:
      return out.Print("%s: ファイルではなくフォルダです。", target);
    case kDetailNameCutShort:
    case kDetailNameNotTerminated:
    case kDetailPayloadCutShort:
    case kDetailPatchCutShort:
      return out.Print("%s: 更新データが壊れています。", damaged);
    case kDetailSectionTableDamaged:
    case kDetailInstalledBookDamaged:
      return out.Print("%s: インストールされている %s が壊れています。", target, backup);
    case kDetailBookTooLarge:
      return out.Print("%s: 更新後の定跡データが大きすぎます。", target);
    case kDetailBookBlock:
      return out.Print("%s: 定跡データを更新できませんでした。", target);
    case kDetailUnsafeName:
      return out.Print("%s: 更新データのファイル名 %s がインストール先の外を指しています。", packageFile, refused);
    case kDetailNameReserved:
      return out.Print("%s: 更新データのファイル名 %s は更新プログラムが使う名前です。", packageFile, refused);
    case kDetailSameFile:
      return out.Print("%s: 更新データのファイル名 %s と %s が同じファイルを指しています。", packageFile, target,
                       backup);
    case kDetailSameFileOnDisk:
      return out.Print("%s: 更新データのファイル名 %s と %s がディスク上で同じファイルを指しています。", packageFile,
                       ShownName(report.sameFileAs).text, refused);
    case kDetailNameNotAFile:
      return out.Print("%s: 更新データのファイル名 %s がフォルダを指しています。", packageFile, refused);
    case kDetailNameDotOrSpaceEnd:
      return out.Print("%s: 更新データのファイル名 %s の末尾がピリオドか空白です。", packageFile, refused);
    case kDetailNameTooLong:
      return out.Print("%s: 更新データのファイル名 %s が長すぎます。", packageFile, refused);
    case kDetailNameDevice:
      return out.Print("%s: 更新データのファイル名 %s はWindowsの装置名です。", packageFile, refused);
    case kDetailNameForbiddenCharacter:
      return out.Print("%s: 更新データのファイル名 %s にWindowsで使えない文字があります。", packageFile, refused);
    case kDetailPathTooLong:
      return out.Print("%s: インストール先のパスが長すぎます。", refused);
    case kDetailTargetFolderMissing:
      return out.Print("%s: フォルダ %s がありません。", target, refused);
    case kDetailBackupIsFolder:
      return out.Print("%s: バックアップ %s がフォルダです。", target, backup);
    case kDetailNotAFile:
      return out.Print("%s: 通常のファイルではありません。", refused);
    case kDetailEngineNameTaken:
      return out.Print("%s が残っているため更新できません。このファイルを移動してください。", refused);
    case kDetailCannotTell:
      return out.Print("%s を確認できませんでした。アクセス権限を確認してください。", refused);
    case kDetailFileHeld:
      // Shortened there, from the whole names.
      return DescribeHeldFileInJapanese(ReportName(report.refusedName).text, ReportName(report.holderName).text, buffer,
                                        bufferSize);
    case kDetailOutOfMemory:
      return out.Print("メモリが足りません。");
    case kDetailPackageDoesNotOpen:
      return out.Print("%s: 更新ファイルを開けませんでした。", packageFile);
    case kDetailPackageIsFolder:
      return out.Print("%s: 更新ファイルではなくフォルダです。", packageFile);
    case kDetailPackageSizes:
    case kDetailPackageDoesNotUncompress:
      return out.Print("%s: 更新ファイルが壊れています。展開できませんでした。", packageFile);
    case kDetailPackageUnsigned:
      return out.Print("%s: 正規の更新ファイルではありません（署名がありません）。配布元から入手し直してください。",
                       packageFile);
    case kDetailPackageOtherKey:
      return out.Print("%s: 正規の更新ファイルではありません（別の署名です）。配布元から入手し直してください。",
                       packageFile);
    case kDetailPackageChanged:
      return out.Print("%s: 更新ファイルが改変されているか壊れています。配布元から入手し直してください。", packageFile);
    case kDetailPackageOtherEdition:
      return out.Print("%s: 別のエディション用の更新ファイルです。", packageFile);
    case kDetailPackageSealDamaged:
      return out.Print("%s: 更新ファイルの署名情報が壊れています。配布元から入手し直してください。", packageFile);
    case kDetailFolderMissing:
      return out.Print("インストール先のフォルダがありません。");
    case kDetailJournalDoesNotOpen:
    case kDetailJournalWriteFailed:
      return out.Print(
          "インストール先に更新の記録 (%s) "
          "を書き込めませんでした。アクセス権限とディスクの空き容量を確認してください。",
          kJournalName);
    case kDetailBusy:
      return out.Print("このフォルダでは別の更新が実行中です。");
    case kDetailJournalDamaged:
      return out.Print("インストール先の %s を更新の記録として読み込めませんでした。", kJournalName);
    case kDetailJournalIsLink:
      return out.Print("インストール先の %s がリンクです。", kJournalName);
    case kDetailJournalNotAFile:
      return out.Print("インストール先の %s が通常のファイルではありません。", kJournalName);
    case kDetailJournalNotWritable:
      return out.Print("前回中断された更新の記録 (%s) に書き込めません。アクセス権限を確認してください。",
                       kJournalName);
    case kDetailInterruptedRunNotUndone:
      return out.Print("前回中断された更新を元に戻せませんでした。");
    default:
      return out.Print("%s: エラー %d が発生しました。", packageFile, static_cast<int>(report.result));
  }
}

void DescribeFolderStateInJapanese(const UpdateReport& report, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) return;
  const size_t size = static_cast<size_t>(bufferSize);
  Printer out{buffer, size};
  if (report.folderState == kFolderHeldByAnotherRun) return out.Print("%s", kFolderUntouchedText);
  if (report.folderState == kFolderAsBefore) return out.Print("インストール先は更新前のままです。");
  if (report.folderState == kFolderUntouched) {
    if (report.detail == kDetailJournalNotWritable) {
      return out.Print("ファイルは変更していません。前回の更新による変更が残っています。");
    }
    return out.Print("%s", kFolderUntouchedText);
  }
  return out.Print("%s を戻せませんでした。もう一度実行すると元に戻ります。", ShownName(report.unrestoredName).text);
}

namespace {

// kUpdateFailedText, CR LF, `reason`, CR LF and `folderState`, into `notice`.
int32_t AppendNotice(const char* reason, const char* folderState, TextBuffer* notice) {
  if (notice->Append(kUpdateFailedText) != 0 || notice->Append("\r\n") != 0 || notice->Append(reason) != 0 ||
      notice->Append("\r\n") != 0 || notice->Append(folderState) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

int32_t ComposeFailureNotice(const UpdateReport& report, const char* packageFile, TextBuffer* notice) {
  char reason[3 * kReportNameSize + 256], folder[kReportNameSize + 256];
  DescribeFailureInJapanese(report, packageFile, reason, sizeof(reason));
  DescribeFolderStateInJapanese(report, folder, sizeof(folder));
  return AppendNotice(reason, folder, notice);
}

int32_t ComposeFolderNameNotice(const char* folder, TextBuffer* notice) {
  char reason[kReportNameSize + 256];
  Printer out{reason, sizeof(reason)};
  out.Print("%s: %s", ShownName(folder, kShownFolderWidth).text, kFolderNameUnsupportedText);
  return AppendNotice(reason, kFolderUntouchedText, notice);
}
