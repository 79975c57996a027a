// The failure notice of an update: the fixed first line, then one line that
// says in Japanese which file failed and why, and one that says what became of
// the installation.
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"
#include "update/update_result.h"

// The notice's first line, shown alone when nothing more can be said.
extern const char kUpdateFailedText[];

// Writes the reason for `report` (a failed run of the package `packageFile`)
// into `buffer` as one NUL-terminated Shift-JIS line without line break; cut to
// fit `bufferSize`.
void DescribeFailureInJapanese(const UpdateReport& report, const char* packageFile, char* buffer, int32_t bufferSize);

// That `name` is in use by another program, named by `holder` where known
// (null or ""), as one Shift-JIS line cut to fit `bufferSize`: the failure's
// reason and the first line of the question that asks the player to close it.
void DescribeHeldFileInJapanese(const char* name, const char* holder, char* buffer, int32_t bufferSize);

// What the failed run left in the installation folder, as one Shift-JIS line:
// as it was before the update, or which file the next run will put back.
void DescribeFolderStateInJapanese(const UpdateReport& report, char* buffer, int32_t bufferSize);

// The whole notice, "更新に失敗しました" CR LF, the reason, CR LF and what
// became of the folder, into `notice`. 0, or -1 when memory runs out.
int32_t ComposeFailureNotice(const UpdateReport& report, const char* packageFile, TextBuffer* notice);
