// Where the updater keeps its support log (update/run_log.h), and the line of
// the failure notice that tells the player where it is.
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"
#include "update/run_log.h"

// The log's file name, beside the updater or in the temporary folder.
extern const char kUpdaterLogName[];

// Begins the run's log in `ownFolder` (the updater's folder with its trailing
// backslash), or in %TEMP% where that folder cannot be written; `silent`
// is written on its first lines. `besideUpdater` says where it went. 0, or -1
// when neither place can be written (the run goes on without a log).
int32_t BeginUpdaterLog(RunLog* log, const char* ownFolder, bool silent, bool* besideUpdater);

// The failure notice's last line: where the log is (beside the updater, or
// %TEMP%). 0, or -1 when memory runs out.
int32_t AppendLogNotice(bool besideUpdater, TextBuffer* notice);
