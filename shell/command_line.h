// What the updater's command line asks for. Launchers start it with /S to
// update without a window; a player starts it without arguments.
#pragma once

#include <cstdint>

#include "update/update_result.h"

enum CommandLineRequest : int32_t {
  kRequestDialog = 0,  // no arguments: the dialog, as ever
  kRequestSilent,      // /S or /quiet: no window at all (RunSilentUpdate)
  kRequestUsage,       // /?: the usage in a message box
  kRequestBad,         // anything else, or /? with /S: exit kExitBadArguments at once
};

// The exit codes of a silent run (and of bad arguments).
constexpr int kExitDone = 0;          // every edition found was updated, or there was nothing to do
constexpr int kExitFailed = 1;        // an edition's update failed and its folder was left as before
constexpr int kExitBusy = 2;          // another update was running: nothing was changed
constexpr int kExitBadArguments = 3;  // the command line was not understood
// An edition's folder is not as before: a change could not be undone (a file
// held by another program, a failing disk), or an interrupted run's changes
// stay because its journal cannot be written. The next run that can puts it
// back.
constexpr int kExitNotRestored = 4;
// The updater could not open its own folder, where its packages lie: nothing
// was looked at, nothing changed (the log, in %TEMP%, says so).
constexpr int kExitNoOwnFolder = 5;

// The usage, Shift-JIS, for the message box.
extern const char kUsageText[];

// Reads the arguments after the program's name (WinMain's command line):
// words separated by spaces or tabs, each may be in double quotes; the
// switches in any letter case. /? wins over the others, except /S or /quiet,
// which promise no window: /? with either is bad, as is any unknown word.
CommandLineRequest ReadCommandLine(const char* arguments);

// The exit code that one edition's apply gives a silent run: kExitDone for
// kUpdateOk, kExitBusy for kUpdateBusy, kExitNotRestored when `report` says
// that the folder is not as before (UpdateFolderState), otherwise kExitFailed.
int SilentExitCodeOf(int32_t result, const UpdateReport& report);

// The graver of two exit codes of a silent run, which reports the gravest of
// its editions: kExitNotRestored, then kExitFailed, then kExitBusy, then
// kExitDone.
int GraverExitCode(int current, int next);
