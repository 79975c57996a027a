// The failure notice of an update: the fixed first line, then one line that
// says in Japanese which file failed and why, and one that says what became of
// the installation.
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"
#include "update/update_result.h"

// The notice's first line, shown alone when nothing more can be said.
extern const char kUpdateFailedText[];
// That the installation folder's name has characters that cannot be updated
// (the status table's text for kStatusFolderNameUnsupported as well).
extern const char kFolderNameUnsupportedText[];

// How wide the names in the box's texts may be, in bytes of Shift-JIS (one
// for a single-byte character, two for a double-byte one, which is about the
// room each takes): a longer name is shortened to this (ShortenName), so that
// every text fits the box with its last line (tests/windows/shell_test.cc
// measures the longest in the dialog's font): a file named by the engine's
// report, the programs that hold a file, an installation folder.
constexpr int32_t kShownNameWidth = 40;
constexpr int32_t kShownHolderWidth = 32;
constexpr int32_t kShownFolderWidth = 80;

// `name` (from a package, a report or the system: any bytes) as the box shows
// it within `width` bytes: control characters and bytes that are no text as
// "\xNN" (AppendShownSjis, stream/shown_text.h), whole when that is no longer,
// otherwise its start and its end with "…" between them, `width` bytes at most
// in all, cut between shown characters (never inside a double-byte character
// or a "\xNN"); the end, where a path keeps its file name, gets the larger
// share. Into `buffer` (`bufferSize` bytes, NUL included; cut between shown
// characters to fit it too). Every name that a notice, a question or the
// progress line shows goes through here.
void ShortenName(const char* name, int32_t width, char* buffer, int32_t bufferSize);

// Writes the reason for `report` (a failed run of the package `packageFile`)
// into `buffer` as one NUL-terminated Shift-JIS line without line break; the
// report's names shortened to kShownNameWidth; cut to fit `bufferSize`.
void DescribeFailureInJapanese(const UpdateReport& report, const char* packageFile, char* buffer, int32_t bufferSize);

// That `name` is in use by another program, named by `holder` where known
// (null or ""), as one Shift-JIS line cut to fit `bufferSize`: the failure's
// reason and the first line of the question that asks the player to close it.
// Both names shortened (kShownNameWidth, kShownHolderWidth).
void DescribeHeldFileInJapanese(const char* name, const char* holder, char* buffer, int32_t bufferSize);

// What the failed run left in the installation folder, as one Shift-JIS line:
// as it was before the update, or which file the next run will put back
// (shortened to kShownNameWidth).
void DescribeFolderStateInJapanese(const UpdateReport& report, char* buffer, int32_t bufferSize);

// The whole notice, "更新に失敗しました" CR LF, the reason, CR LF and what
// became of the folder, into `notice`. 0, or -1 when memory runs out.
int32_t ComposeFailureNotice(const UpdateReport& report, const char* packageFile, TextBuffer* notice);

// The notice of an installation folder that the engine cannot name (its name
// has a character that code page 932 cannot hold: LocateInstallDir's
// kStatusFolderNameUnsupported): "更新に失敗しました" CR LF, the folder as
// shown (shortened to kShownFolderWidth) and that its name has characters
// that cannot be updated, CR LF and that nothing in it changed, into
// `notice`. 0, or -1 when memory runs out.
int32_t ComposeFolderNameNotice(const char* folder, TextBuffer* notice);
