// What the dialog shows while a package applies: the progress text with a
// line under it that follows the engine's progress, and the question asked
// when another program holds a file that the run must move or open past the
// engine's wait. Worker thread only: the hooks run on the thread that applies
// the package, and the question blocks it until the player answers.
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"
#include "update/update_script.h"

// "更新しています。…しばらくお待ちください…", Shift-JIS.
extern const char kProgressText[];

// The display's state during one apply.
struct ApplyDisplay {
  int32_t percent = 0;
  char target[kReportNameSize] = {};        // the target of the command under way
  UpdatePhase phase = kPhaseBeforeChanges;  // as the engine last reported it
  uint32_t shownAt = 0;                     // GetTickCount() when a text was last handed to the dialog
  bool shown = false;
};

// Begins the display of one apply: disables both buttons, writes
// kProgressText into the box, turns the progress display on (ProgressShown)
// and points `options`' progress and held-file hooks, and their context, at
// `display`.
void BeginApplyDisplay(ApplyDisplay* display, UpdateOptions* options);

// Ends the display once the apply has returned. After a run that the engine
// reported final (kStepCommitted, which carries 100 %), the box shows that
// line before this returns, so that 100 % stands before the outcome replaces
// it; after any other run the box keeps what it shows. Then the display is
// off, and a progress message still on its way changes nothing.
void EndApplyDisplay(ApplyDisplay* display);

// The whole text of the box: kProgressText, CR LF and the line, "42%  data\div.bin",
// or, with `heldName` (not null: the run waits for that held file, as the
// engine names it), "42%  待機中: book\jsk.bin" (the name shortened to
// kShownNameWidth). A malloc'd string that the caller frees; null when
// memory runs out.
char* ComposeProgressText(const ApplyDisplay& display, const char* heldName);

// The question about `name` (relative to the installation folder), held by
// `holder` ("" when the system cannot say), both shortened to fit the box
// (failure_notice.h): which file is in use and by what,
// that closing Korvane or that program and pressing OK tries again, and what
// Cancel does in the engine's `phase`. 0, or -1 when memory runs out.
int32_t ComposeHeldQuestion(const char* name, const char* holder, UpdatePhase phase, TextBuffer* question);
