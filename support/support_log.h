// The support log: what one run of the Windows updater or of korvane-pack
// apply did, as UTF-8 lines appended to a file that a player can send in (the
// version, the time, each edition and how its folder was found, each package's
// name, size and SHA-256, every command's result, every wait for a held file,
// the outcome with the engine's detail, and the run's time). Both programs
// write their lines through these functions; the names the engine reports
// (Shift-JIS) are converted to UTF-8. Every line is one line: what is no
// printable text in it (line breaks, escape sequences, bytes that are no
// characters) is written as "\xNN" (stream/shown_text.h).
//
// The file is written by programs that may have more rights than whoever can
// write its folder: it is opened as a file of its own (OpenSoleFile), never
// through a link, and a file that cannot be written is never a reason for a
// run not to go on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/sjis_text.h"  // SjisToUtf8, for the names in its lines
#include "stream/text_buffer.h"
#include "update/update_result.h"
#include "update/update_script.h"

// The file is kept under this size: before a run's first line, the oldest
// runs are dropped until what remains leaves room for this one; a run whose
// lines would take the file past it ends them with one line that says so.
constexpr int64_t kSupportLogLimit = 1024 * 1024;
// Room kept for one run's lines.
constexpr int64_t kSupportLogRunRoom = 64 * 1024;
// Room under the limit kept for the line that says a run's lines were cut
// short and for the run's last line.
constexpr int64_t kSupportLogEndRoom = 256;

// One run's log. Its lines go to the file as they come (each flushed), so
// that a run cut short leaves what it did.
struct SupportLog {
  SupportLog() = default;
  ~SupportLog();
  SupportLog(const SupportLog&) = delete;
  SupportLog& operator=(const SupportLog&) = delete;

  FILE* file = nullptr;
  int64_t size = 0;          // the file's size, as written so far
  bool cutShort = false;     // the bound was reached: only the run's last line follows
  uint64_t startMs = 0;      // when the run began (MonotonicMs)
  uint64_t waitStartMs = 0;  // when the wait for a held file began, or went on after the question
  // The hooks that were in the options before AttachSupportLog, called after the
  // log's own.
  UpdateOptions inner;
};

// Opens `path` (the engine's bytes) for the run with OpenSoleFile: drops the
// oldest runs where the file would grow past kSupportLogLimit (a file of any
// size, one without a run's first line too, is cut down so), starts a new
// file with the UTF-8 byte-order mark, and writes the run's first line:
// `program`, `version` and the local time. 0, or -1 when the file cannot be
// written, or is a link, a file with more than one name or no regular file
// (the caller may try another place, or go on without a log: the other
// functions here write nothing for a log that did not begin).
int32_t BeginSupportLog(SupportLog* log, const char* path, const char* program, const char* version);

// Writes one line (printf format, UTF-8 or ASCII text; no line break). Names
// and paths, Shift-JIS like every path the engine takes, go through %s after
// SjisToUtf8. The whole line is shown as AppendShownUtf8 shows text, so that
// whatever a name holds stays inside its line.
void LogLine(SupportLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Points `options`' command, progress, held-file and package hooks at the log,
// which writes a line for every package (its path as given, and its size and
// SHA-256 from the bytes the run applies, or that it cannot be read), every
// command's result and every wait for a held file, and then calls the hooks
// that were there before (kept in `log->inner`).
void AttachSupportLog(SupportLog* log, UpdateOptions* options);

// The outcome of one package: "updated", or the engine's English
// description of the failure and of what became of the folder.
void LogOutcome(SupportLog* log, int32_t result, const UpdateReport& report);

// The run's last line, with its time; closes the file.
void EndSupportLog(SupportLog* log);

// Milliseconds of a clock that never goes back.
uint64_t MonotonicMs();

// The SHA-256 of `size` bytes at `bytes` as 64 lower-case hexadecimal digits.
// 0, or -1 when the system cannot hash (CryptoAPI on Windows, Nettle
// elsewhere).
int32_t HashBytes(const uint8_t* bytes, uint32_t size, char (&hex)[65]);
