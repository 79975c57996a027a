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
#include "stream/sjis_wide_win32.h"
#include "stream/text_buffer.h"
#include "support/support_log.h"
#include "update/file_system.h"
#include "update/sjis_path.h"
#include "update/update_package.h"

// Shift-JIS at run time (CP932 execution character set).
const char kNoOwnFolderText[] =
    "更新プログラムのフォルダを開けないため、更新ファイルを探せませんでした。何も変更していません。"
    "更新プログラムを別のフォルダ（名前が英数字だけのフォルダ）に移して、もう一度実行してください。";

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
const char kNoOwnFolderLog[] =
    "the updater cannot open its own folder, where its packages lie: nothing was looked at, nothing changed";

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
  if (ComposeUpdateQuestion(edition, folder, &question) != 0) {
    ShowStatusMessage(kStatusOutOfMemory, nullptr);
    return kButtonCancel;
  }
  return ShowPrompt(question.text, kPromptQuestion);
}

// One run of the updater: its own path, whose file name part takes each
// package's name in turn, and its log. Where code page 932 cannot name the
// updater's folder, the path is the file name alone, relative to that folder
// made the current one.
struct UpdaterRun {
  char path[kOwnPathSize];
  size_t nameStart = 0;
  SupportLog log;
  UpdaterLogPlace logPlace = kLogNowhere;
};

// Makes `wide` (the updater's own path) the run's, for the engine: in code
// page 932 where it holds every character; otherwise (a folder "café") by
// making the updater's folder the current one, so that the file names alone
// name what lies beside the updater (nothing changes the current folder
// afterwards: the open-file dialog keeps it). Begins the log there. False
// when neither way works.
bool TakeOwnPath(UpdaterRun* run, wchar_t* wide, bool silent) {
  TextBuffer own;
  if (SjisPathFromWide(wide, &own) == kStatusOk && strlen(own.text) < kOwnPathSize) {
    strcpy(run->path, own.text);
    // The file name begins after the last backslash that is not the second
    // byte of a double-byte character.
    const char* lastBackslash = FindLastBackslash(run->path);
    run->nameStart = lastBackslash == nullptr ? 0 : static_cast<size_t>(lastBackslash - run->path) + 1;
    const char name = run->path[run->nameStart];
    run->path[run->nameStart] = '\0';
    BeginUpdaterLog(&run->log, run->path, silent, &run->logPlace);
    run->path[run->nameStart] = name;
    return true;
  }
  wchar_t* lastBackslash = wcsrchr(wide, L'\\');
  if (lastBackslash == nullptr) return false;
  lastBackslash[1] = L'\0';  // the folder, with its backslash (a drive's root needs it)
  if (!SetCurrentDirectoryW(wide)) return false;
  run->path[0] = '\0';
  run->nameStart = 0;
  BeginUpdaterLog(&run->log, "", silent, &run->logPlace);
  TextBuffer utf8;
  LogLine(&run->log,
          "the updater's folder %s: code page 932 cannot name it; its files are named from it as the current folder",
          PutUtf8(wide, &utf8) == 0 ? utf8.text : "?");
  return true;
}

// Finds the updater's own folder and begins the log. False when the updater
// cannot find its own full path, without which it finds no package beside it,
// or cannot name it to the engine (TakeOwnPath); the log then goes to %TEMP%
// where it can, and says so.
bool BeginRun(UpdaterRun* run, bool silent) {
  const WideText wide(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * kOwnPathSize)));
  const DWORD length = wide ? GetModuleFileNameW(AppInstance, wide.get(), kOwnPathSize) : 0;
  if (length > 0 && length < kOwnPathSize && TakeOwnPath(run, wide.get(), silent)) return true;
  BeginUpdaterLog(&run->log, nullptr, silent, &run->logPlace);
  LogLine(&run->log, "%s", kNoOwnFolderLog);
  return false;
}

// The full path of the edition's package beside the updater, or null when
// nothing stands under its name. Anything under the package's name counts: a
// package that cannot be opened, or a folder in its place, is reported by the
// update itself with its reason instead of being passed over without a word.
const char* PackageOf(UpdaterRun* run, const Edition& edition) {
  if (run->nameStart + strlen(edition.packageFile) >= kOwnPathSize) return nullptr;
  strcpy(run->path + run->nameStart, edition.packageFile);
  return PathExists(run->path) ? run->path : nullptr;
}

// The edition's folder (UTF-8, exactly as the system gave it: LocateInstallDir)
// and how it was found.
void LogFolder(UpdaterRun* run, const Edition& edition, const char* folderUtf8, const char* how) {
  TextBuffer name;
  SjisToUtf8(edition.displayName, &name);
  LogLine(&run->log, "edition %s: %s (%s)", name.text != nullptr ? name.text : "",
          folderUtf8 != nullptr ? folderUtf8 : "", how);
}

const char kUnsupportedFolderLog[] =
    "refused: its name has a character that code page 932 cannot hold; not updated, nothing changed";

// Applies the package, logged, with its progress in the box where there is a
// `display` (and the question about a file that another program holds); the
// progress text stays in the box while the package is read and applied.
int32_t Apply(UpdaterRun* run, const char* package, const char* folder, UpdateReport* report, ApplyDisplay* display) {
  UpdateOptions options;
  if (display != nullptr) BeginApplyDisplay(display, &options);
  AttachSupportLog(&run->log, &options);
  const int32_t result = ApplyUpdatePackage(package, folder, report, &options);
  if (display != nullptr) EndApplyDisplay(display);
  LogOutcome(&run->log, result, *report);
  return result;
}

// Shows a failure notice that `composed` (0: composed) put into `notice`,
// with the log's line; its first line alone when memory ran out.
void ShowFailureNotice(int32_t composed, TextBuffer* notice, UpdaterLogPlace logPlace) {
  if (composed != 0 || AppendLogNotice(logPlace, notice) != 0) {
    ShowPrompt(kUpdateFailedText, kPromptNotice);
    return;
  }
  ShowPrompt(notice->text, kPromptNotice);
}

// The notice of a folder whose name the engine cannot use.
void ShowFolderNameRefused(const char* folder, UpdaterLogPlace logPlace) {
  TextBuffer notice;
  ShowFailureNotice(ComposeFolderNameNotice(folder, &notice), &notice, logPlace);
}

void ShowOutcome(int32_t result, const UpdateReport& report, const Edition& edition, UpdaterLogPlace logPlace) {
  if (result == kUpdateOk) {
    ShowPrompt(kSucceededText, kPromptNotice);
    return;
  }
  TextBuffer notice;
  ShowFailureNotice(ComposeFailureNotice(report, edition.packageFile, &notice), &notice, logPlace);
}

}  // namespace

int32_t ComposeUpdateQuestion(const Edition& edition, const char* folder, TextBuffer* question) {
  char shown[kReportNameSize];
  ShortenName(folder, kShownFolderWidth, shown, sizeof shown);
  const bool composed = question->Append(edition.displayName) == 0 && question->Append(kFoundInText) == 0 &&
                        question->Append(shown) == 0 && question->Append(kUpdateQuestionText) == 0;
  return composed ? 0 : -1;
}

namespace {

// Every edition whose package lies beside the updater, in the table's order:
// located, confirmed with the player (not in a silent run, which takes only
// folders found in the registry and asks nothing), applied and reported. The
// run's exit code (command_line.h); the dialog's run ends where the player
// cancels or a folder is not found, a silent run skips that edition.
int UpdateEditions(UpdaterRun* run, bool silent) {
  int exitCode = kExitDone;
  for (const Edition* edition = EditionTable; edition->displayName != nullptr; ++edition) {
    const char* package = PackageOf(run, *edition);
    if (package == nullptr) continue;
    TextBuffer folder, folderUtf8;
    bool chosen = false;
    const int32_t located = LocateInstallDir(&folder, *edition, !silent, silent ? nullptr : &chosen, &folderUtf8);
    const char* how = chosen ? "chosen by the player" : "found in the registry";
    if (located == kStatusFolderNameUnsupported) {
      // As a failed update: this edition is not updated, the others go on.
      LogFolder(run, *edition, folderUtf8.text, how);
      LogLine(&run->log, "  %s", kUnsupportedFolderLog);
      if (!silent) ShowFolderNameRefused(folder.text, run->logPlace);
      exitCode = GraverExitCode(exitCode, kExitFailed);
      continue;
    }
    if (located != kStatusOk) {
      if (silent) {
        LogFolder(run, *edition, "", "not found in the registry; skipped");
        continue;
      }
      LogFolder(run, *edition, "", "not found; the run ends");
      ShowNotFound(*edition);
      break;
    }
    LogFolder(run, *edition, folderUtf8.text, how);
    if (!silent && ConfirmUpdate(*edition, folder.text) != kButtonOk) {
      LogLine(&run->log, "  the player cancelled; the run ends");
      ShowPrompt(kCancelledText, kPromptNotice);
      break;
    }
    UpdateReport report;
    ApplyDisplay display;
    const int32_t result = Apply(run, package, folder.text, &report, silent ? nullptr : &display);
    if (!silent) ShowOutcome(result, report, *edition, run->logPlace);
    exitCode = GraverExitCode(exitCode, SilentExitCodeOf(result, report));
  }
  return exitCode;
}

}  // namespace

void RunUpdate() {
  ShowPrompt(kGreetingText, kPromptNotice);
  UpdaterRun run;
  if (!BeginRun(&run, false)) {
    TextBuffer notice;
    ShowFailureNotice(notice.Append(kNoOwnFolderText), &notice, run.logPlace);
    EndSupportLog(&run.log);
    return;
  }
  UpdateEditions(&run, false);
  EndSupportLog(&run.log);
}

int RunSilentUpdate() {
  UpdaterRun run;
  if (!BeginRun(&run, true)) {
    LogLine(&run.log, "exit code %d", kExitNoOwnFolder);
    EndSupportLog(&run.log);
    return kExitNoOwnFolder;
  }
  const int exitCode = UpdateEditions(&run, true);
  LogLine(&run.log, "exit code %d", exitCode);
  EndSupportLog(&run.log);
  return exitCode;
}
