#include "shell/update_driver.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/apply_display.h"
#include "shell/command_line.h"
#include "shell/dialog.h"
#include "shell/edition_table.h"
#include "shell/failure_notice.h"
#include "shell/install_location.h"
#include "shell/prompt.h"
#include "shell/update_log.h"
#include "stream/text_buffer.h"
#include "update/file_system.h"
#include "update/run_log.h"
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

// One run of the updater: its own path, whose file name part takes each
// package's name in turn, and its log.
struct Run {
  char path[kOwnPathSize];
  size_t nameStart = 0;
  RunLog log;
  bool logBesideUpdater = true;
};

// Finds the updater's own folder and begins the log. False when the updater
// cannot find its own full path, without which it finds no package beside it.
bool BeginRun(Run* run, bool silent) {
  const DWORD length = GetModuleFileNameA(AppInstance, run->path, kOwnPathSize);
  if (length == 0 || length >= kOwnPathSize) return false;
  // The file name begins after the last backslash that is not the second
  // byte of a double-byte character.
  const char* lastBackslash = FindLastBackslash(run->path);
  run->nameStart = lastBackslash == nullptr ? 0 : static_cast<size_t>(lastBackslash - run->path) + 1;
  const char name = run->path[run->nameStart];
  run->path[run->nameStart] = '\0';
  BeginUpdaterLog(&run->log, run->path, silent, &run->logBesideUpdater);
  run->path[run->nameStart] = name;
  return true;
}

// The full path of the edition's package beside the updater, or null when
// nothing stands under its name. Anything under the package's name counts: a
// package that cannot be opened, or a folder in its place, is reported by the
// update itself with its reason instead of being passed over without a word.
const char* PackageOf(Run* run, const Edition& edition) {
  if (run->nameStart + strlen(edition.packageFile) >= kOwnPathSize) return nullptr;
  strcpy(run->path + run->nameStart, edition.packageFile);
  return PathExists(run->path) ? run->path : nullptr;
}

void LogFolder(Run* run, const Edition& edition, const char* folder, const char* how) {
  TextBuffer name, where;
  SjisToUtf8(edition.displayName, &name);
  SystemTextToUtf8(folder, &where);
  LogLine(&run->log, "edition %s: %s (%s)", name.text != nullptr ? name.text : "",
          where.text != nullptr ? where.text : "", how);
}

// Applies the package, logged, with its progress in the box where there is a
// `display` (and the question about a file that another program holds); the
// progress text stays in the box while the package is read and applied.
int32_t Apply(Run* run, const char* package, const char* folder, UpdateReport* report, ApplyDisplay* display) {
  LogPackage(&run->log, package);
  UpdateOptions options;
  if (display != nullptr) BeginApplyDisplay(display, &options);
  AttachRunLog(&run->log, &options);
  const int32_t result = ApplyUpdatePackage(package, folder, report, &options);
  if (display != nullptr) EndApplyDisplay(display);
  LogOutcome(&run->log, result, *report);
  return result;
}

void ShowOutcome(int32_t result, const UpdateReport& report, const Edition& edition, bool logBesideUpdater) {
  if (result == kUpdateOk) {
    ShowPrompt(kSucceededText, kPromptNotice);
    return;
  }
  TextBuffer notice;
  if (ComposeFailureNotice(report, edition.packageFile, &notice) != 0 ||
      AppendLogNotice(logBesideUpdater, &notice) != 0) {
    ShowPrompt(kUpdateFailedText, kPromptNotice);
    return;
  }
  ShowPrompt(notice.text, kPromptNotice);
}

}  // namespace

void RunUpdate() {
  ShowPrompt(kGreetingText, kPromptNotice);
  Run run;
  if (!BeginRun(&run, false)) return;
  for (const Edition* edition = EditionTable; edition->displayName != nullptr; ++edition) {
    const char* package = PackageOf(&run, *edition);
    if (package == nullptr) continue;
    TextBuffer folder;
    bool chosen = false;
    if (LocateInstallDir(&folder, *edition, true, &chosen) != kStatusOk) {
      LogFolder(&run, *edition, "", "not found; the run ends");
      ShowNotFound(*edition);
      break;
    }
    LogFolder(&run, *edition, folder.text, chosen ? "chosen by the player" : "found in the registry");
    if (ConfirmUpdate(*edition, folder.text) != kButtonOk) {
      LogLine(&run.log, "  the player cancelled; the run ends");
      ShowPrompt(kCancelledText, kPromptNotice);
      break;
    }
    UpdateReport report;
    ApplyDisplay display;
    const int32_t result = Apply(&run, package, folder.text, &report, &display);
    ShowOutcome(result, report, *edition, run.logBesideUpdater);
  }
  EndRunLog(&run.log);
}

int RunSilentUpdate() {
  Run run;
  if (!BeginRun(&run, true)) return kExitFailed;
  int exitCode = kExitDone;
  for (const Edition* edition = EditionTable; edition->displayName != nullptr; ++edition) {
    const char* package = PackageOf(&run, *edition);
    if (package == nullptr) continue;
    TextBuffer folder;
    if (LocateInstallDir(&folder, *edition, false) != kStatusOk) {
      LogFolder(&run, *edition, "", "not found in the registry; skipped");
      continue;
    }
    LogFolder(&run, *edition, folder.text, "found in the registry");
    UpdateReport report;
    const int32_t result = Apply(&run, package, folder.text, &report, nullptr);
    if (result == kUpdateBusy) {
      if (exitCode == kExitDone) exitCode = kExitBusy;
    } else if (result != kUpdateOk) {
      exitCode = kExitFailed;
    }
  }
  LogLine(&run.log, "exit code %d", exitCode);
  EndRunLog(&run.log);
  return exitCode;
}
