// The update driver: the worker thread's whole job, or, in a silent run, the
// main thread's.
#pragma once

#include <cstdint>

#include "shell/edition_table.h"
#include "stream/text_buffer.h"

// The notice of a run that cannot open the updater's own folder (Shift-JIS):
// nothing was looked at, nothing changed; followed by the log's line.
extern const char kNoOwnFolderText[];

// Greets the user, then for every edition of EditionTable (edition_table.h)
// whose package lies in the updater's own folder: locates its installation,
// asks for confirmation, applies the package and reports the outcome. A row
// without its package is skipped silently; a failed location or a refused
// confirmation ends the run; a failed update is reported (its notice names
// the log) and the run goes on, and so is an installation folder whose name
// code page 932 cannot hold (not updated; install_location.h). Every run is
// logged (shell/update_log.h). Worker thread only.
void RunUpdate();

// The same without a window (/S): only editions found in the registry (one
// not found is skipped and logged), no question (a file still held after the
// engine's wait fails that edition, which is undone). Returns the exit code
// (command_line.h): kExitDone, kExitNotRestored when an edition's folder is
// not as before (an undo could not finish), else kExitFailed when an edition
// failed (a folder whose name code page 932 cannot hold counts as failed: it
// is left as it is), kExitBusy when another update held an edition's folder
// and none failed otherwise.
int RunSilentUpdate();

// The question that confirms the edition's installation `folder`
// (Shift-JIS; shortened to kShownFolderWidth, failure_notice.h): "<name>を
// <folder> にて見つけました。更新しますか？". 0, or -1 when memory runs out.
int32_t ComposeUpdateQuestion(const Edition& edition, const char* folder, TextBuffer* question);
