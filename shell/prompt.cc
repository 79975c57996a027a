#include "shell/prompt.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "shell/dialog.h"
#include "shell/failure_notice.h"
#include "shell/win32_handle.h"

namespace {

// Shift-JIS at run time: this file is compiled with the CP932 execution
// character set.
const char* const kStatusTexts[kStatusCount] = {
    // 0: files updated successfully
    "ファイルは正常に更新されました。",
    // 1: the update work was interrupted
    "更新作業が中断されました。",
    // 2: an unexpected error occurred; the update file may be damaged or the disk may be too full
    "予期せぬエラーが発生。更新ファイルが壊れているか、\r\n"
    "ディスク容量が十分でない可能性があります。",
    // 3: not enough memory
    "メモリが足りません。",
    // 4: the Korvane application cannot be found; please specify the installation folder by hand
    "Korvaneアプリケーションが見つかりません。\r\n"
    "手動でインストール先を指定してください",
    // 5: the operating system version is not recognised
    "OSのバージョンが不明です。",
    // 6: the opening-book data files disagree in version; all are taken as version 1.00, and warnings may appear during
    // the update
    "定跡データ間のバージョンに不整合が発見されました。\r\n"
    "全ての定跡データのバージョンを1.00とみなしますが、\r\n"
    "アップデート中に警告メッセージが表示される可能性があります。",
    // 7: the data file is missing or damaged
    "データファイルが見つからないか壊れています。",
    // 8: copying the data file failed
    "データファイルのコピーに失敗しました。",
    // 9: changing the current folder failed
    "カレントフォルダの変更に失敗しました。",
    // 10: expanding the data file failed
    "データファイルの展開に失敗しました。",
    // 11: the data file seems to be damaged (symptom 1)
    "データファイルが壊れているようです。(症状１)",
    // 12: the data file is damaged or seems to be updated already
    "データファイルが壊れているか、\r\n"
    "既にアップデート済のようです。",
    // 13: no update was made
    "アップデートは行われませんでした",
    // 14: cleaning up files failed (the update itself succeeded)
    "ファイルの後始末に失敗しました。\r\n"
    "(アップデートには成功しています。)",
    // 15: Sound.dll cannot be found; the voice files are not expanded
    "Sound.dllが見つかりません。音声ファイルは展開されません。",
    // 16: accessing a file failed for lack of rights; run the program as the user who installed Korvane or as an
    // administrator
    "ファイルへのアクセスに失敗しました。アクセス権限がありません。必ず、Korvaneをインストールしたユーザか管理者の権限"
    "で実行してください。",
    // 17: the installation folder's name has characters that cannot be updated
    kFolderNameUnsupportedText,
};

}  // namespace

int32_t ShowPrompt(const char* text, int32_t mode) {
  const WideText wide = ShownText(text);
  // Without memory for the text nobody can read the prompt: Cancel, as below.
  return wide ? ShowWidePrompt(wide.get(), mode) : kButtonCancel;
}

int32_t ShowWidePrompt(const wchar_t* text, int32_t mode) {
  SetDlgItemTextW(MainDialog, IDC_MESSAGE, text);
  // The event exists before any button is enabled, so no click can come first.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event == nullptr) {
    // Nothing to wait on: the user cannot answer, so take it as Cancel rather
    // than as whatever an earlier click left behind.
    SetDlgItemTextW(MainDialog, IDC_MESSAGE, L"");
    return kButtonCancel;
  }
  PromptEvent = event.get();
  EnableWindow(GetDlgItem(MainDialog, IDOK), TRUE);
  EnableWindow(GetDlgItem(MainDialog, IDCANCEL), mode == kPromptQuestion ? TRUE : FALSE);
  InvalidateRect(MainDialog, nullptr, FALSE);
  WaitForSingleObject(event.get(), INFINITE);
  // DialogProc has already taken the handle out when it signalled; clearing it
  // here as well keeps a later click from reaching the handle we close.
  PromptEvent.exchange(nullptr);
  event.reset();
  SetDlgItemTextW(MainDialog, IDC_MESSAGE, L"");
  return ButtonResult;
}

const char* StatusText(int32_t code) { return code >= 0 && code < kStatusCount ? kStatusTexts[code] : nullptr; }

void ShowStatusMessage(int32_t code, const wchar_t* systemText) {
  const char* tableText = StatusText(code);
  if (tableText == nullptr) return;
  const WideText table = ShownText(tableText);
  if (!table) return;
  if (systemText == nullptr) {
    ShowWidePrompt(table.get(), kPromptNotice);
    return;
  }
  static const wchar_t kErrorHead[] = L"\r\nError:";
  const size_t tableLength = wcslen(table.get()), headLength = wcslen(kErrorHead);
  const size_t length = tableLength + headLength + wcslen(systemText);
  const WideText text(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (length + 1))));
  if (!text) {
    ShowWidePrompt(table.get(), kPromptNotice);
    return;
  }
  memcpy(text.get(), table.get(), sizeof(wchar_t) * tableLength);
  memcpy(text.get() + tableLength, kErrorHead, sizeof(wchar_t) * headLength);
  wcscpy(text.get() + tableLength + headLength, systemText);
  ShowWidePrompt(text.get(), kPromptNotice);
}
