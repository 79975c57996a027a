// The update driver: the worker thread's whole job, or, in a silent run, the
// main thread's.
#pragma once

// Greets the user, then for every edition of EditionTable (edition_table.h)
// whose package lies in the updater's own folder: locates its installation,
// asks for confirmation, applies the package and reports the outcome. A row
// without its package is skipped silently; a failed location or a refused
// confirmation ends the run; a failed update is reported (its notice names
// the log) and the run goes on. Every run is logged (shell/update_log.h).
// Worker thread only.
void RunUpdate();

// The same without a window (/S): only editions found in the registry (one
// not found is skipped and logged), no question (a file still held after the
// engine's wait fails that edition, which is undone). Returns the exit code
// (command_line.h): kExitDone, kExitFailed when an edition failed, kExitBusy
// when another update held an edition's folder and none failed otherwise.
int RunSilentUpdate();
