#include "support/support_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "stream/shown_text.h"
#include "stream/system_file.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";
// Every run's first line begins so; the oldest runs are dropped at these.
const char kRunMark[] = "==== ";
// The run's last line: the mark, then these words; no run begins there.
const char kRunEndWords[] = "run ended after ";
const char kCutShortLine[] =
    "  ... the log is cut short here: this run's further lines would take it past its bound\r\n";

// The first line in `text` (`length` bytes) that begins a run, at or after
// `from`, counted from the start of `text`: a line (after a line feed, or at 0)
// that begins with kRunMark not followed by kRunEndWords. `length` when there
// is none.
size_t NextRunStart(const char* text, size_t length, size_t from) {
  const size_t markLength = sizeof kRunMark - 1, endLength = sizeof kRunEndWords - 1;
  for (size_t at = from; at + markLength <= length; ++at) {
    if ((at == 0 || text[at - 1] == '\n') && memcmp(text + at, kRunMark, markLength) == 0) {
      const size_t words = at + markLength;
      if (words + endLength > length || memcmp(text + words, kRunEndWords, endLength) != 0) return at;
    }
  }
  return length;
}

// Makes the open log `file` (`size` bytes) leave room for one more run under
// kSupportLogLimit: a file with room is left as it is; otherwise only its
// newest runs that fit stay, behind the byte-order mark, and the file is cut
// to them (empty with the mark when no run begins in what may stay: a damaged
// file, or one run larger than the room). Reads no more than what may stay.
// The file's new size, or -1.
int64_t MakeRoom(FILE* file, int64_t size) {
  const int64_t keep = kSupportLogLimit - kSupportLogRunRoom - (sizeof kByteOrderMark - 1);
  if (size > 0 && size <= kSupportLogLimit - kSupportLogRunRoom) return size;
  TextBuffer kept;
  if (kept.Reset(static_cast<int32_t>(keep) + 2) != 0) return -1;
  size_t length = 0, from = 0;
  if (size > 0) {
    // With the byte before what may stay, which tells whether a line begins
    // at its first byte.
    if (fseek(file, static_cast<long>(size - keep - 1), SEEK_SET) != 0) return -1;
    length = fread(kept.text, 1, static_cast<size_t>(keep) + 1, file);
    if (ferror(file)) return -1;
    from = NextRunStart(kept.text, length, 1);
  }
  rewind(file);
  const size_t keptLength = length - from;
  if (fwrite(kByteOrderMark, 1, sizeof kByteOrderMark - 1, file) != sizeof kByteOrderMark - 1 ||
      fwrite(kept.text + from, 1, keptLength, file) != keptLength) {
    return -1;
  }
  const int64_t written = static_cast<int64_t>(sizeof kByteOrderMark - 1 + keptLength);
  return TruncateSystemFile(file, written) == 0 ? written : -1;
}

// Writes one line (with its line break) where the bound leaves room for it:
// the run's last line (`last`) in the room kept for it, any other line until
// the bound is near, then the one line that says the log is cut short.
void Write(SupportLog* log, const char* line, bool last) {
  if (log->file == nullptr) return;
  const int64_t length = static_cast<int64_t>(strlen(line));
  if (!last) {
    if (log->cutShort) return;
    if (log->size + length > kSupportLogLimit - kSupportLogEndRoom) {
      log->cutShort = true;
      line = kCutShortLine;
    }
  }
  const int64_t written = static_cast<int64_t>(strlen(line));
  if (log->size + written > kSupportLogLimit) return;
  fputs(line, log->file);
  fflush(log->file);
  log->size += written;
}

// One line, shown as AppendShownUtf8 shows text, with its line break.
void WriteLine(SupportLog* log, bool last, const char* format, va_list arguments) {
  if (log->file == nullptr) return;
  char line[8192];
  vsnprintf(line, sizeof line, format, arguments);
  TextBuffer shown;
  if (AppendShownUtf8(line, &shown) != 0 || shown.Append("\r\n") != 0) return;
  Write(log, shown.text, last);
}

void WriteLastLine(SupportLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLastLine(SupportLog* log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine(log, true, format, arguments);
  va_end(arguments);
}

// "1.2": the seconds since `sinceMs` (MonotonicMs), to a tenth.
void SecondsSince(uint64_t sinceMs, char (&text)[32]) {
  const uint64_t waited = MonotonicMs() - sinceMs;
  snprintf(text, sizeof text, "%llu.%llu", static_cast<unsigned long long>(waited / 1000),
           static_cast<unsigned long long>(waited % 1000 / 100));
}

// "  waited 1.2 s for NAME, held by PROGRAM" and `ending`: the part of a
// wait for a held file since it began or the player last chose to wait
// again. `name` and `holder` as the engine names them (Shift-JIS).
void WriteWait(SupportLog* log, const char* name, const char* holder, const char* ending) {
  TextBuffer file, program;
  SjisToUtf8(name != nullptr ? name : "", &file);
  SjisToUtf8(holder != nullptr ? holder : "", &program);
  char seconds[32];
  SecondsSince(log->waitStartMs, seconds);
  LogLine(log, "  waited %s s for %s, held by %s%s", seconds, file.text != nullptr ? file.text : "",
          program.text != nullptr && program.text[0] != '\0' ? program.text : "a program the system does not name",
          ending);
}

void OnCommand(void* context, const UpdateCommandInfo* info) {
  SupportLog* log = static_cast<SupportLog*>(context);
  TextBuffer target, backup;
  SjisToUtf8(info->targetName != nullptr ? info->targetName : "", &target);
  SjisToUtf8(info->backupName != nullptr ? info->backupName : "", &backup);
  LogLine(log, "  command %d: %s (backup %s): %s", static_cast<int>(info->index + 1),
          target.text != nullptr ? target.text : "", backup.text != nullptr ? backup.text : "",
          info->result == kUpdateOk ? "ok" : "FAILED");
  if (log->inner.onCommand != nullptr) log->inner.onCommand(log->inner.context, info);
}

// A wait for a held file as the engine reports it: its start, and its end
// (the file came free, or the run gave up on it).
void OnProgress(void* context, const UpdateProgress* progress) {
  SupportLog* log = static_cast<SupportLog*>(context);
  if (progress->step == kStepWaitingForFile) log->waitStartMs = MonotonicMs();
  if (progress->step == kStepWaitEnded && progress->waitEnd == kHoldFreed) {
    WriteWait(log, progress->targetName, progress->holderName, ": the file came free");
  }
  if (progress->step == kStepWaitEnded && progress->waitEnd == kHoldGaveUp) {
    LogLine(log, "  the run gives up on the held file");
  }
  if (log->inner.onProgress != nullptr) log->inner.onProgress(log->inner.context, progress);
}

// The question about a file still held after the engine's wait: how long it
// was waited for, by whom it is held, and the answer; a wait that goes on is
// timed from here. The end of the wait follows as progress.
bool OnHeld(void* context, const char* name, const char* holder, UpdatePhase phase) {
  SupportLog* log = static_cast<SupportLog*>(context);
  WriteWait(log, name, holder, "");
  const bool again = log->inner.onHeld != nullptr && log->inner.onHeld(log->inner.context, name, holder, phase);
  if (again) {
    LogLine(log, "  the player chose to wait again");
    log->waitStartMs = MonotonicMs();
  }
  return again;
}

void OnPackage(void* context, const char* packagePath, const uint8_t* bytes, uint32_t size) {
  SupportLog* log = static_cast<SupportLog*>(context);
  TextBuffer name;
  SjisToUtf8(packagePath, &name);
  char hex[65];
  if (bytes == nullptr || HashBytes(bytes, size, hex) != 0) {
    LogLine(log, "package %s: cannot be read", name.text != nullptr ? name.text : "");
  } else {
    LogLine(log, "package %s: %llu bytes, SHA-256 %s", name.text != nullptr ? name.text : "",
            static_cast<unsigned long long>(size), hex);
  }
  if (log->inner.onPackage != nullptr) log->inner.onPackage(log->inner.context, packagePath, bytes, size);
}

}  // namespace

SupportLog::~SupportLog() {
  if (file != nullptr) fclose(file);
}

int32_t BeginSupportLog(SupportLog* log, const char* path, const char* program, const char* version) {
  FILE* file = OpenSoleFile(path);
  if (file == nullptr) return -1;
  int64_t size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  size = MakeRoom(file, size);
  if (size < 0 || fseek(file, 0, SEEK_END) != 0) {
    fclose(file);
    return -1;
  }
  log->file = file;
  log->size = size;
  log->cutShort = false;
  log->startMs = MonotonicMs();
  char when[64] = "(time unknown)";
  const time_t now = time(nullptr);
  if (const struct tm* local = localtime(&now)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S local time", local);
  LogLine(log, "%s%s %s, %s", kRunMark, program, version, when);
  if (!ferror(log->file)) return 0;
  fclose(log->file);
  log->file = nullptr;
  return -1;
}

void LogLine(SupportLog* log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine(log, false, format, arguments);
  va_end(arguments);
}

void AttachSupportLog(SupportLog* log, UpdateOptions* options) {
  log->inner = *options;
  options->onCommand = OnCommand;
  options->onProgress = OnProgress;
  options->onHeld = OnHeld;
  options->onPackage = OnPackage;
  options->context = log;
}

void LogOutcome(SupportLog* log, int32_t result, const UpdateReport& report) {
  if (result == kUpdateOk) {
    LogLine(log, "  outcome: updated");
    return;
  }
  char failure[4096], folder[4096];  // names shown as \xNN take up to four times their bytes
  TextBuffer failureText, folderText;
  SjisToUtf8(DescribeUpdateFailure(report, failure, sizeof failure), &failureText);
  SjisToUtf8(DescribeFolderState(report, folder, sizeof folder), &folderText);
  LogLine(log, "  outcome: FAILED (result %d, detail %d): %s; %s", static_cast<int>(result),
          static_cast<int>(report.detail), failureText.text != nullptr ? failureText.text : "",
          folderText.text != nullptr ? folderText.text : "");
}

void EndSupportLog(SupportLog* log) {
  const uint64_t took = MonotonicMs() - log->startMs;
  WriteLastLine(log, "%s%s%llu.%03llu s", kRunMark, kRunEndWords, static_cast<unsigned long long>(took / 1000),
                static_cast<unsigned long long>(took % 1000));
  if (log->file != nullptr) fclose(log->file);
  log->file = nullptr;
}
