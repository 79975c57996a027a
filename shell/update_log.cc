/*
 * Finds a writable home for the run's log, trying the updater's own folder before %TEMP%, and
 * words the notice line that names the place. BeginUpdaterLog sends each candidate folder through
 * BeginIn and stores the outcome as an UpdaterLogPlace, the value AppendLogNotice turns into text.
 */
#include "shell/update_log.h"

#include <windows.h>

#include "korvane_version.h"
#include "shell/install_location.h"
#include "shell/prompt.h"

const char kUpdaterLogName[] = "KorvaneUpdate.log";

namespace {

// Shift-JIS at run time (CP932 execution character set).
const char kBesideUpdaterText[] = "詳しい記録: 更新プログラムのフォルダの KorvaneUpdate.log";
const char kInTempText[] = "詳しい記録: %TEMP%\\KorvaneUpdate.log";
const char kNowhereText[] = "詳しい記録: 更新プログラムのフォルダにも %TEMP% にも書き込めませんでした";

// The name is joined straight onto `folder`, which must therefore end in a backslash: "C:\Game\"
// gives "C:\Game\KorvaneUpdate.log".
int32_t BeginIn(SupportLog* log, const char* folder, bool silent) {
  TextBuffer path;
  if (path.Reset(1) != 0 || path.Append(folder) != 0 || path.Append(kUpdaterLogName) != 0) return -1;
  if (BeginSupportLog(log, path.text, "KorvaneUpdate", KORVANE_VERSION_TEXT) != 0) return -1;
  TextBuffer where;
  SjisToUtf8(path.text, &where);
  // A path without a UTF-8 form is logged as an empty name; the log still counts as begun.
  LogLine(log, "log %s; %s", where.text != nullptr ? where.text : "",
          silent ? "silent run (/S): no window, every question answered yes" : "run with the dialog");
  return 0;
}

}  // namespace

int32_t BeginUpdaterLog(SupportLog* log, const char* ownFolder, bool silent, UpdaterLogPlace* place) {
  *place = kLogBesideUpdater;
  if (ownFolder != nullptr && BeginIn(log, ownFolder, silent) == 0) return 0;
  *place = kLogNowhere;
  // The temporary folder in code page 932, as the engine's paths are; one
  // whose name it cannot hold has no such path.
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small.
  if (length == 0 || length > MAX_PATH) return -1;
  TextBuffer sjis;
  if (SjisPathFromWide(temp, &sjis) != kStatusOk || BeginIn(log, sjis.text, silent) != 0) return -1;
  *place = kLogInTemp;
  return 0;
}

int32_t AppendLogNotice(UpdaterLogPlace place, TextBuffer* notice) {
  const char* line = place == kLogBesideUpdater ? kBesideUpdaterText : place == kLogInTemp ? kInTempText : kNowhereText;
  return notice->Append("\r\n") == 0 && notice->Append(line) == 0 ? 0 : -1;
}
