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

// Leaves the newest text for the dialog, which shows and frees it; `wait`:
// returns once the dialog has shown it.
void HandOver(ApplyDisplay* display, bool wait = false) {
  char* text = ComposeProgressText(*display);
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

void OnProgress(void* context, const UpdateProgress* progress) {
  ApplyDisplay& display = *static_cast<ApplyDisplay*>(context);
  // The figure never goes back, whatever a report carries.
  if (progress->percent > display.percent) display.percent = progress->percent;
  display.phase = progress->phase;
  bool now = !display.shown;
  if (progress->step == kStepWaitingForFile) {
    CopyReportName(display.waitingFor, progress->targetName);
    now = true;
  } else {
    // Any other step means that the wait is over: back to the usual line.
    now = now || display.waitingFor[0] != '\0';
    display.waitingFor[0] = '\0';
    if (progress->targetName != nullptr) CopyReportName(display.target, progress->targetName);
  }
  if (!now && GetTickCount() - display.shownAt < kProgressIntervalMs) return;
  HandOver(&display);
}

// Asks the player about a file still held after the engine's wait: OK waits
// again, anything else gives up. The progress display is off while the
// question shows, so that no progress message on its way writes over it, and
// comes back as it was once the question is answered.
bool OnHeld(void* context, const char* name, const char* holder, UpdatePhase phase) {
  ApplyDisplay& display = *static_cast<ApplyDisplay*>(context);
  display.phase = phase;
  ProgressShown = false;
  free(ProgressText.exchange(nullptr));
  TextBuffer question;
  // Without memory for the question nobody can answer it: give up.
  const bool again = ComposeHeldQuestion(name, holder, display.phase, &question) == 0 &&
                     ShowPrompt(question.text, kPromptQuestion) == kButtonOk;
  if (again) {
    CopyReportName(display.waitingFor, name);
  } else {
    display.waitingFor[0] = '\0';
  }
  char* text = ComposeProgressText(display);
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
  if (display->phase == kPhaseCommitted) {
    display->waitingFor[0] = '\0';  // the apply has returned: nothing waits
    HandOver(display, true);
  }
  ProgressShown = false;
  free(ProgressText.exchange(nullptr));
}

char* ComposeProgressText(const ApplyDisplay& display) {
  const bool waiting = display.waitingFor[0] != '\0';
  char name[kReportNameSize];
  ShortenName(waiting ? display.waitingFor : display.target, kShownNameWidth, name, sizeof name);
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
