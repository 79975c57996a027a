// What the updater's command line asks for. Launchers start it with /S to
// update without a window; a player starts it without arguments.
#pragma once

#include <cstdint>

enum CommandLineRequest : int32_t {
  kRequestDialog = 0,  // no arguments: the dialog, as ever
  kRequestSilent,      // /S or /quiet: no window at all (RunSilentUpdate)
  kRequestUsage,       // /?: the usage in a message box
  kRequestBad,         // anything else: exit kExitBadArguments at once
};

// The exit codes of a silent run (and of bad arguments).
constexpr int kExitDone = 0;          // every edition found was updated, or there was nothing to do
constexpr int kExitFailed = 1;        // an edition's update failed and its folder was left as before
constexpr int kExitBusy = 2;          // another update was running: nothing was changed
constexpr int kExitBadArguments = 3;  // the command line was not understood

// The usage, Shift-JIS, for the message box.
extern const char kUsageText[];

// Reads the arguments after the program's name (WinMain's command line):
// words separated by spaces or tabs, each may be in double quotes; the
// switches in any letter case. /? wins over the others; an unknown word makes
// the whole line bad.
CommandLineRequest ReadCommandLine(const char* arguments);
