#include "shell/update_driver.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/apply_display.h"
#include "shell/dialog.h"
#include "shell/edition_table.h"
#include "shell/failure_notice.h"
#include "shell/install_location.h"
#include "shell/prompt.h"
#include "stream/text_buffer.h"
#include "update/file_system.h"
#include "update/sjis_path.h"
#include "update/update_package.h"

namespace {

// The driver's texts, Shift-JIS at run time (CP932 execution character set).
const char kGreetingText[] =
    "本修正モジュールを実行する前に、Korvaneや他のアプリケーションが終了していることを確認してください。"
    "よろしければ、ＯＫボタンを押してください。";
const char kNotFoundFormat[] = "%sが見つかりませんでした";
const char kFoundInText[] = "を ";
const char kUpdateQuestionText[] = " にて見つけました。更新しますか？";
const char kCancelledText[] = "更新を中断しました";
const char kSucceededText[] = "正常に更新されました";

constexpr DWORD kOwnPathSize = 8192;

// Shows "<name> was not found" as a notice.
void ShowNotFound(const Edition& edition) {
  char text[512];
  snprintf(text, sizeof(text), kNotFoundFormat, edition.displayName);
  ShowPrompt(text, kPromptNotice);
}

// Asks whether to update the edition found in `folder`. kButtonOk to go on.
int32_t ConfirmUpdate(const Edition& edition, const char* folder) {
  TextBuffer question;
  if (question.Append(edition.displayName) != 0 || question.Append(kFoundInText) != 0 || question.Append(folder) != 0 ||
      question.Append(kUpdateQuestionText) != 0) {
    ShowStatusMessage(kStatusOutOfMemory, nullptr);
    return kButtonCancel;
  }
  return ShowPrompt(question.text, kPromptQuestion);
}

// Applies the package with its progress in the box (and the question about a
// file that another program holds); the progress text stays in the box while
// the package is read and applied.
int32_t ApplyWithProgress(const char* package, const char* folder, UpdateReport* report) {
  ApplyDisplay display;
  UpdateOptions options;
  BeginApplyDisplay(&display, &options);
  const int32_t result = ApplyUpdatePackage(package, folder, report, &options);
  EndApplyDisplay(&display);
  return result;
}

void ShowOutcome(int32_t result, const UpdateReport& report, const Edition& edition) {
  if (result == kUpdateOk) {
    ShowPrompt(kSucceededText, kPromptNotice);
    return;
  }
  TextBuffer notice;
  if (ComposeFailureNotice(report, edition.packageFile, &notice) != 0) {
    ShowPrompt(kUpdateFailedText, kPromptNotice);
    return;
  }
  ShowPrompt(notice.text, kPromptNotice);
}

}  // namespace

void RunUpdate() {
  ShowPrompt(kGreetingText, kPromptNotice);

  char path[kOwnPathSize];
  const DWORD length = GetModuleFileNameA(AppInstance, path, kOwnPathSize);
  // Without its own full path the updater cannot find a package beside it.
  if (length == 0 || length >= kOwnPathSize) return;
  // The file name begins after the last backslash that is not the second byte
  // of a double-byte character.
  const char* lastBackslash = FindLastBackslash(path);
  const size_t nameStart = lastBackslash == nullptr ? 0 : static_cast<size_t>(lastBackslash - path) + 1;

  for (const Edition* edition = EditionTable; edition->displayName != nullptr; ++edition) {
    if (nameStart + strlen(edition->packageFile) >= kOwnPathSize) continue;
    strcpy(path + nameStart, edition->packageFile);
    // Anything under the package's name counts: a package that cannot be
    // opened, or a folder in its place, is reported by the update itself with
    // its reason instead of being passed over without a word.
    if (!PathExists(path)) continue;

    TextBuffer folder;
    if (LocateInstallDir(&folder, *edition, true) != kStatusOk) {
      ShowNotFound(*edition);
      return;
    }
    if (ConfirmUpdate(*edition, folder.text) != kButtonOk) {
      ShowPrompt(kCancelledText, kPromptNotice);
      return;
    }
    UpdateReport report;
    const int32_t result = ApplyWithProgress(path, folder.text, &report);
    ShowOutcome(result, report, *edition);
  }
}
