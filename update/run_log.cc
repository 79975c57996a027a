/*
 * Writes a readable log of update runs, dropping the oldest text when the file grows too long.
 * BeginRunLog opens the file and writes the run's heading, AttachRunLog puts the log between the
 * engine and the caller's callbacks, and LogOutcome and EndRunLog close the run. Each callback
 * records its event and then passes it on to the saved options. The callbacks share one open wait
 * in waitingFor and waitStartMs, where an empty name means that nothing is being waited for.
 */
#include "update/run_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "stream/system_file.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";
// Every run's first line begins so; the oldest runs are dropped at these.
const char kRunMark[] = "==== ";

// The file's runs without its oldest ones, so that one more run fits under
// kRunLogLimit: the byte-order mark, then whole runs. Reads `path` whole
// (it is never much larger than the limit). 0 with `kept` set (may be
// empty), or -1.
int32_t KeptRuns(const char* path, TextBuffer* kept) {
  if (kept->Reset(1) != 0) return -1;
  FILE* in = OpenSystemFile(path, "rb");
  // A file that does not open counts as having no runs, so a first run starts a new log.
  if (in == nullptr) return 0;
  TextBuffer all;
  int32_t length = 0;
  char chunk[16384];
  size_t got;
  bool failed = false;
  while (!failed && (got = fread(chunk, 1, sizeof chunk - 1, in)) > 0) {
    // Adds in 64 bits and gives up on a file over four times the limit, which bounds the memory
    // used.
    if (length + static_cast<int64_t>(got) > 4 * kRunLogLimit ||
        all.Grow(length + static_cast<int32_t>(got) + 1) != 0) {
      failed = true;
      break;
    }
    memcpy(all.text + length, chunk, got);
    length += static_cast<int32_t>(got);
    // Terminated after every chunk, as the search and the copy below work on a C string.
    all.text[length] = '\0';
  }
  fclose(in);
  if (failed || length == 0) return failed ? -1 : 0;
  // A run begins where a line begins with the mark; keep from the first run
  // that leaves room for this one.
  const char* from = all.text;
  const char* end = all.text + length;
  // Were the limit 1000 and the room 200, a file of 900 bytes would lose text from its front until
  // at most 800 remain. The newline in the search ties the mark to the start of a line, and next +
  // 1 steps over it. With no later mark, everything goes.
  while (end - from + kRunLogRunRoom > kRunLogLimit) {
    const char* next = strstr(from + 1, "\n==== ");
    if (next == nullptr) {
      from = end;
      break;
    }
    from = next + 1;
  }
  // The byte-order mark is taken off if it is still in front, then put back once. A file that lost
  // nothing therefore keeps its exact length, by which BeginRunLog knows that it can append.
  if (strncmp(from, kByteOrderMark, 3) == 0) from += 3;
  return kept->Append(kByteOrderMark) == 0 && kept->Append(from) == 0 ? 0 : -1;
}

// Flushed line by line, so that what was logged has left the process's buffers if the run dies.
// Without an open file it does nothing, so the logging calls need no check of their own.
void Write(RunLog* log, const char* text) {
  if (log->file == nullptr) return;
  fputs(text, log->file);
  fflush(log->file);
}

// Ends a wait for a held file: how long it lasted, and the holder where the
// engine named it.
void EndWait(RunLog* log, const char* holder) {
  // Callers may call this at any time; without an open wait it logs nothing.
  if (log->waitingFor[0] == '\0') return;
  TextBuffer name, program;
  SjisToUtf8(log->waitingFor, &name);
  SjisToUtf8(holder != nullptr ? holder : "", &program);  // the engine names programs in Shift-JIS
  const uint64_t waited = MonotonicMs() - log->waitStartMs;
  // Tenths are cut, not rounded: 2350 ms is logged as 2.3 s.
  LogLine(log, "  waited %llu.%llu s for %s, held by %s", static_cast<unsigned long long>(waited / 1000),
          static_cast<unsigned long long>(waited % 1000 / 100), name.text != nullptr ? name.text : "",
          program.text != nullptr && program.text[0] != '\0' ? program.text : "a program the system does not name");
  log->waitingFor[0] = '\0';
}

void OnCommand(void* context, const UpdateCommandInfo* info) {
  RunLog* log = static_cast<RunLog*>(context);
  // A finished command ends its wait; this callback is not told who held the file.
  EndWait(log, nullptr);
  TextBuffer target, backup;
  SjisToUtf8(info->targetName != nullptr ? info->targetName : "", &target);
  SjisToUtf8(info->backupName != nullptr ? info->backupName : "", &backup);
  LogLine(log, "  command %d: %s (backup %s): %s", static_cast<int>(info->index + 1),
          target.text != nullptr ? target.text : "", backup.text != nullptr ? backup.text : "",
          info->result == kUpdateOk ? "ok" : "FAILED");
  if (log->inner.onCommand != nullptr) log->inner.onCommand(log->inner.context, info);
}

void OnProgress(void* context, const UpdateProgress* progress) {
  RunLog* log = static_cast<RunLog*>(context);
  if (progress->step == kStepWaitingForFile) {
    const char* name = progress->targetName != nullptr ? progress->targetName : "";
    // Repeated reports for the same file keep the first start time; another name closes the old
    // wait and opens a new one.
    if (strcmp(log->waitingFor, name) != 0) {
      EndWait(log, nullptr);
      CopyReportName(log->waitingFor, name);
      log->waitStartMs = MonotonicMs();
    }
  } else {
    EndWait(log, nullptr);
  }
  if (log->inner.onProgress != nullptr) log->inner.onProgress(log->inner.context, progress);
}

bool OnHeld(void* context, const char* name, const char* holder, UpdatePhase phase) {
  RunLog* log = static_cast<RunLog*>(context);
  // A held file that no progress step announced gets a wait starting now, so that EndWait still
  // logs its holder.
  if (log->waitingFor[0] == '\0') {
    CopyReportName(log->waitingFor, name);
    log->waitStartMs = MonotonicMs();
  }
  // Ended before the caller is asked, so the time the player takes to answer is not counted as
  // waiting.
  EndWait(log, holder);
  // Without a handler of the caller's the answer is no, and the run does not wait again.
  const bool again = log->inner.onHeld != nullptr && log->inner.onHeld(log->inner.context, name, holder, phase);
  LogLine(log, "  %s", again ? "the player chose to wait again" : "the run gives up on the held file");
  if (again) {
    CopyReportName(log->waitingFor, name);
    log->waitStartMs = MonotonicMs();
  }
  return again;
}

}  // namespace

RunLog::~RunLog() {
  if (file != nullptr) fclose(file);
}

int32_t BeginRunLog(RunLog* log, const char* path, const char* program, const char* version) {
  TextBuffer kept;
  // Must be read before the file is opened for writing, since "wb" empties it.
  if (KeptRuns(path, &kept) != 0) return -1;
  // Rewritten where runs were dropped or the file is new; appended to
  // otherwise.
  FILE* probe = OpenSystemFile(path, "rb");
  long size = 0;
  if (probe != nullptr) {
    fseek(probe, 0, SEEK_END);
    size = ftell(probe);
    fclose(probe);
  }
  // A missing or empty file has size 0 and is written anew. A differing length means that runs
  // were dropped or the byte-order mark was lacking; the kept text then replaces the file.
  const bool rewrite = size <= 0 || static_cast<long>(strlen(kept.text)) != size;
  log->file = OpenSystemFile(path, rewrite ? "wb" : "ab");
  if (log->file == nullptr) return -1;
  if (rewrite && fputs(kept.text[0] != '\0' ? kept.text : kByteOrderMark, log->file) < 0) return -1;
  log->startMs = MonotonicMs();
  char when[64] = "(time unknown)";
  const time_t now = time(nullptr);
  if (const struct tm* local = localtime(&now)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S local time", local);
  LogLine(log, "%s%s %s, %s", kRunMark, program, version, when);
  return ferror(log->file) ? -1 : 0;
}

void LogLine(RunLog* log, const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  // The 3 bytes held back take the line end and its NUL; a longer message is cut but still ends
  // its line.
  vsnprintf(line, sizeof line - 3, format, arguments);
  va_end(arguments);
  strcat(line, "\r\n");
  Write(log, line);
}

void LogPackage(RunLog* log, const char* packagePath) {
  TextBuffer name;
  SjisToUtf8(packagePath, &name);
  uint64_t size = 0;
  char hex[65];
  if (HashFile(packagePath, &size, hex) != 0) {
    LogLine(log, "package %s: cannot be read", name.text != nullptr ? name.text : "");
    return;
  }
  LogLine(log, "package %s: %llu bytes, SHA-256 %s", name.text != nullptr ? name.text : "",
          static_cast<unsigned long long>(size), hex);
}

// Call it once the caller's own callbacks are set, and once per options: a second call would save
// these callbacks as the inner ones, and they would call themselves. The log must outlive the run,
// as options->context points to it.
void AttachRunLog(RunLog* log, UpdateOptions* options) {
  log->inner = *options;
  log->waitingFor[0] = '\0';
  options->onCommand = OnCommand;
  options->onProgress = OnProgress;
  options->onHeld = OnHeld;
  options->context = log;
}

void LogOutcome(RunLog* log, int32_t result, const UpdateReport& report) {
  // Closes a wait still open when the run stopped, with the holder from the report.
  EndWait(log, report.holderName);
  if (result == kUpdateOk) {
    LogLine(log, "  outcome: updated");
    return;
  }
  char failure[1024], folder[1024];
  TextBuffer failureText, folderText;
  SjisToUtf8(DescribeUpdateFailure(report, failure, sizeof failure), &failureText);
  SjisToUtf8(DescribeFolderState(report, folder, sizeof folder), &folderText);
  LogLine(log, "  outcome: FAILED (result %d, detail %d): %s; %s", static_cast<int>(result),
          static_cast<int>(report.detail), failureText.text != nullptr ? failureText.text : "",
          folderText.text != nullptr ? folderText.text : "");
}

void EndRunLog(RunLog* log) {
  // Padded to three digits, so 61005 ms reads 61.005 s.
  const uint64_t took = MonotonicMs() - log->startMs;
  LogLine(log, "==== run ended after %llu.%03llu s", static_cast<unsigned long long>(took / 1000),
          static_cast<unsigned long long>(took % 1000));
  if (log->file != nullptr) fclose(log->file);
  // Cleared so that the destructor does not close the file again and later log calls write
  // nothing.
  log->file = nullptr;
}
