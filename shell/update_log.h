// Where the updater keeps its support log (support/support_log.h), and the line of
// the failure notice that tells the player where it is.
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"
#include "support/support_log.h"

// The log's file name, beside the updater or in the temporary folder.
extern const char kUpdaterLogName[];

// Where the run's log went.
enum UpdaterLogPlace : int32_t {
  kLogBesideUpdater = 0,  // the updater's own folder
  kLogInTemp,             // %TEMP%: the updater's folder cannot be written
  kLogNowhere,            // neither could be written: the run has no log
};

// Begins the run's log in `ownFolder` (the updater's folder with its trailing
// backslash; null: none to try), or in %TEMP% where that folder cannot be
// written; `silent` is written on its first lines. `place` says where it
// went. 0, or -1 when neither place can be written (the run goes on without a
// log; `place` is kLogNowhere).
int32_t BeginUpdaterLog(SupportLog* log, const char* ownFolder, bool silent, UpdaterLogPlace* place);

// The failure notice's last line: where the log is (beside the updater, or
// %TEMP%), or that no log could be written. 0, or -1 when memory runs out.
int32_t AppendLogNotice(UpdaterLogPlace place, TextBuffer* notice);
