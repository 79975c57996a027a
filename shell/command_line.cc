/*
 * Turns the argument string into one request, and the results of a silent run into one exit code.
 * The reader only collects flags while it walks the words, and decides after the last one, so the
 * order of the switches does not matter. SilentExitCodeOf rates one edition's result, and
 * GraverExitCode folds two such codes into one.
 */
#include "shell/command_line.h"

#include <cstring>

// Shift-JIS at run time (CP932 execution character set).
const char kUsageText[] =
    "KorvaneUpdate.exe [/S | /quiet | /?]\r\n"
    "\r\n"
    "引数なし: 画面で確認しながら更新します。\r\n"
    "/S, /quiet: 画面を出さずに、レジストリで見つかったすべてのエディションを更新します。\r\n"
    "/?: この説明を表示します。\r\n"
    "\r\n"
    "終了コード: 0 成功（または更新なし）、1 失敗したエディションあり（更新前のまま）、"
    "2 別の更新が実行中、3 引数の誤り、4 元に戻せなかったエディションあり（次回の実行で元に戻ります）、"
    "5 更新プログラムのフォルダを開けない（変更なし）\r\n"
    "記録: KorvaneUpdate.log（更新プログラムのフォルダ、書けなければ %TEMP%）";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII letters folded: the switches are ASCII.
bool SameSwitch(const char* word, size_t length, const char* name) {
  // The word is not NUL-terminated, so its length must match before the loop may index both texts.
  if (strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

CommandLineRequest ReadCommandLine(const char* arguments) {
  bool silent = false, usage = false, bad = false;
  const char* p = arguments != nullptr ? arguments : "";
  while (true) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    const char* word = p;
    size_t length;
    // A quoted word ends at the next quote or, without one, at the end of the string. Empty quotes
    // give length 0, which matches no switch and makes the request bad.
    if (*p == '"') {
      word = ++p;
      while (*p != '\0' && *p != '"') ++p;
      length = static_cast<size_t>(p - word);
      if (*p == '"') ++p;
    } else {
      while (*p != '\0' && !IsBlank(*p)) ++p;
      length = static_cast<size_t>(p - word);
    }
    if (SameSwitch(word, length, "/s") || SameSwitch(word, length, "/quiet")) {
      silent = true;
    } else if (SameSwitch(word, length, "/?")) {
      usage = true;
    } else {
      bad = true;
    }
  }
  // A silent run never shows a window, the usage's box included.
  if (usage && silent) return kRequestBad;
  // Tested before bad, so "/? x" still shows the usage, while "/S x" is refused.
  if (usage) return kRequestUsage;
  if (bad) return kRequestBad;
  return silent ? kRequestSilent : kRequestDialog;
}

int SilentExitCodeOf(int32_t result, const UpdateReport& report) {
  if (result == kUpdateOk) return kExitDone;
  if (result == kUpdateBusy) return kExitBusy;
  if (report.folderState == kFolderNotRestored) return kExitNotRestored;
  // An interrupted run's changes stay in the folder: not as before either.
  if (report.folderState == kFolderUntouched && report.detail == kDetailJournalNotWritable) return kExitNotRestored;
  return kExitFailed;
}

int GraverExitCode(int current, int next) {
  const auto gravity = [](int code) {
    // The codes' own order is not their gravity: busy is 2 and failed is 1, yet GraverExitCode(2,
    // 1) compares 1 with 2 and returns 1.
    return code == kExitNotRestored ? 3 : code == kExitFailed ? 2 : code == kExitBusy ? 1 : 0;
  };
  return gravity(next) > gravity(current) ? next : current;
}
