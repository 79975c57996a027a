// The support log: what one run of the Windows updater or of korvane-pack
// apply did, as UTF-8 lines appended to a file that a player can send in (the
// version, the time, each edition and how its folder was found, each package's
// name, size and SHA-256, every command's result, every wait for a held file,
// the outcome with the engine's detail, and the run's time). Both programs
// write their lines through these functions; the names the engine reports
// (Shift-JIS) are converted to UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/text_buffer.h"
#include "update/update_result.h"
#include "update/update_script.h"

// The file is kept under this size: before a run's first line, the oldest
// runs are dropped until what remains leaves room for this one.
constexpr int64_t kRunLogLimit = 1024 * 1024;
// Room kept for one run's lines.
constexpr int64_t kRunLogRunRoom = 64 * 1024;

// One run's log. Its lines go to the file as they come (each flushed), so
// that a run cut short leaves what it did.
struct RunLog {
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  FILE* file = nullptr;
  uint64_t startMs = 0;                   // when the run began (MonotonicMs)
  char waitingFor[kReportNameSize] = {};  // the held file the run waits for; "" otherwise
  uint64_t waitStartMs = 0;
  // The hooks that were in the options before AttachRunLog, called after the
  // log's own.
  UpdateOptions inner;
};

// Opens `path` (the engine's bytes) for the run: drops the oldest runs where
// the file would grow past kRunLogLimit, starts a new file with the UTF-8
// byte-order mark, and writes the run's first line: `program`, `version`
// and the local time. 0, or -1 when the file cannot be written (the caller
// may try another place).
int32_t BeginRunLog(RunLog* log, const char* path, const char* program, const char* version);

// Writes one line (printf format, UTF-8 or ASCII text; no line break). Names
// and paths, Shift-JIS like every path the engine takes, go through %s after
// SjisToUtf8.
void LogLine(RunLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends `sjis` (a Shift-JIS name, NUL-terminated) to `utf8` as UTF-8;
// a byte that does not decode becomes U+FFFD. 0, or -1 when memory runs out.
int32_t SjisToUtf8(const char* sjis, TextBuffer* utf8);

// The package's path as given, its size and SHA-256, or why it cannot be read.
void LogPackage(RunLog* log, const char* packagePath);

// Points `options`' command, progress and held-file hooks at the log, which
// writes a line for every command's result and every wait for a held file,
// and then calls the hooks that were there before (kept in `log->inner`).
void AttachRunLog(RunLog* log, UpdateOptions* options);

// The outcome of one package: "updated", or the engine's English
// description of the failure and of what became of the folder. Ends a wait
// that the run gave up on.
void LogOutcome(RunLog* log, int32_t result, const UpdateReport& report);

// The run's last line, with its time; closes the file.
void EndRunLog(RunLog* log);

// Milliseconds of a clock that never goes back.
uint64_t MonotonicMs();

// `path`'s size and SHA-256 as 64 lower-case hexadecimal digits. 0, or -1
// when the file cannot be read (the system's calls: CryptoAPI on Windows,
// Nettle elsewhere).
int32_t HashFile(const char* path, uint64_t* size, char (&hex)[65]);
