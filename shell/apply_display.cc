#include "shell/apply_display.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/dialog.h"
#include "shell/failure_notice.h"
#include "shell/prompt.h"

// Shift-JIS at run time (CP932 execution character set).
const char kProgressText[] = "更新しています。長い場合で１分程度はかかりますので、しばらくお待ちください…";

namespace {

const char kWaitingText[] = "待機中: ";
// The question's lines after the file in use: what the player can do, and
// what Cancel does where the run stands.
const char kCloseAndRetryText[] = "Korvaneやそのプログラムを終了してから、ＯＫを押してください。";
// By UpdatePhase.
const char* const kCancelTexts[] = {
    // before the first change: nothing changed
    "キャンセルで中止します（変更なし）。",
    // in the middle: the run is undone
    "キャンセルで中止し、元に戻します。",
    // while undoing: the rest is left to the next run
    "キャンセルで中断します（次回の実行で元に戻ります）。",
    // while an interrupted run is undone: the folder stays as it left it
    "キャンセルで中断します（前回の更新は次回の実行で元に戻ります）。",
    // after the commit: the update is complete
    "キャンセルで終了します（更新は完了しています）。",
};

// The line changes at most this often, so that the text changes a few times a
// second and the worker never waits for the dialog; a wait, and the end of
// one, show at once.
constexpr DWORD kProgressIntervalMs = 250;

// Disables both buttons, writes `text` into the box and turns the progress
// display on.
void ShowProgress(const char* text) {
  EnableWindow(GetDlgItem(MainDialog, IDOK), FALSE);
  EnableWindow(GetDlgItem(MainDialog, IDCANCEL), FALSE);
  SetBoxText(MainDialog, text);
  InvalidateRect(MainDialog, nullptr, FALSE);
  ProgressShown = true;
}

// Leaves the newest text for the dialog, which shows and frees it: the line
// of `heldName` while the run waits for that file (null: of the command under
// way); `wait`: returns once the dialog has shown it.
void HandOver(ApplyDisplay* display, const char* heldName, bool wait = false) {
  char* text = ComposeProgressText(*display, heldName);
  if (text == nullptr) return;
  free(ProgressText.exchange(text));
  if (wait) {
    SendMessageW(MainDialog, kProgressMessage, 0, 0);
  } else {
    PostMessageW(MainDialog, kProgressMessage, 0, 0);
  }
  display->shownAt = GetTickCount();
  display->shown = true;
}

// The line follows the engine's reports: a wait for a held file shows from
// its start to its end (nothing else is reported in between), both at once.
void OnProgress(void* context, const UpdateProgress* progress) {
  ApplyDisplay& display = *static_cast<ApplyDisplay*>(context);
  // The figure never goes back, whatever a report carries.
  if (progress->percent > display.percent) display.percent = progress->percent;
  display.phase = progress->phase;
  if (progress->step == kStepWaitingForFile) {
    HandOver(&display, progress->targetName);
    return;
  }
  // The end of a wait names the held file: the line goes back to the command.
  const bool waitEnded = progress->step == kStepWaitEnded;
  if (!waitEnded && progress->targetName != nullptr) CopyReportName(display.target, progress->targetName);
  if (!waitEnded && display.shown && GetTickCount() - display.shownAt < kProgressIntervalMs) return;
  HandOver(&display, nullptr);
}

// Asks the player about a file still held after the engine's wait: OK waits
// again, anything else gives up. The progress display is off while the
// question shows, so that no progress message on its way writes over it, and
// comes back once the question is answered: the line of the held file while
// the run waits again, the command's otherwise.
bool OnHeld(void* context, const char* name, const char* holder, UpdatePhase phase) {
  ApplyDisplay& display = *static_cast<ApplyDisplay*>(context);
  display.phase = phase;
  ProgressShown = false;
  free(ProgressText.exchange(nullptr));
  TextBuffer question;
  // Without memory for the question nobody can answer it: give up.
  const bool again = ComposeHeldQuestion(name, holder, display.phase, &question) == 0 &&
                     ShowPrompt(question.text, kPromptQuestion) == kButtonOk;
  char* text = ComposeProgressText(display, again ? name : nullptr);
  ShowProgress(text != nullptr ? text : kProgressText);
  free(text);
  display.shownAt = GetTickCount();
  display.shown = true;
  return again;
}

}  // namespace

void BeginApplyDisplay(ApplyDisplay* display, UpdateOptions* options) {
  options->onProgress = OnProgress;
  options->onHeld = OnHeld;
  options->context = display;
  ShowProgress(kProgressText);
}

void EndApplyDisplay(ApplyDisplay* display) {
  // The engine's last report of a final run carries 100 %; the line may not
  // have been handed over yet, or its message may still be on its way.
  if (display->phase == kPhaseCommitted) HandOver(display, nullptr, true);
  ProgressShown = false;
  free(ProgressText.exchange(nullptr));
}

char* ComposeProgressText(const ApplyDisplay& display, const char* heldName) {
  const bool waiting = heldName != nullptr;
  char name[kReportNameSize];
  ShortenName(waiting ? heldName : display.target, kShownNameWidth, name, sizeof name);
  const size_t size = sizeof kProgressText + 2 + 16 + sizeof kWaitingText + strlen(name);
  char* text = static_cast<char*>(malloc(size));
  if (text != nullptr) {
    snprintf(text, size, "%s\r\n%d%%  %s%s", kProgressText, static_cast<int>(display.percent),
             waiting ? kWaitingText : "", name);
  }
  return text;
}

int32_t ComposeHeldQuestion(const char* name, const char* holder, UpdatePhase phase, TextBuffer* question) {
  char first[2 * kReportNameSize + 64];
  DescribeHeldFileInJapanese(name, holder, first, sizeof first);
  static_assert(sizeof kCancelTexts / sizeof kCancelTexts[0] == kPhaseCommitted + 1, "a text for every phase");
  const int32_t cancel = phase >= kPhaseBeforeChanges && phase <= kPhaseCommitted ? phase : kPhaseChanging;
  const bool composed = question->Append(first) == 0 && question->Append("\r\n") == 0 &&
                        question->Append(kCloseAndRetryText) == 0 && question->Append("\r\n") == 0 &&
                        question->Append(kCancelTexts[cancel]) == 0;
  return composed ? 0 : -1;
}
