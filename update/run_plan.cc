#include "update/run_plan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "book/book_file.h"
#include "stream/byte_stream.h"
#include "update/file_system.h"
#include "update/name_rules.h"

namespace {

// Room for one more command. 0, or -1 when memory runs out.
int32_t MakeRoom(RunPlan* plan) {
  if (plan->count < plan->capacity) return 0;
  const int32_t capacity = plan->capacity > 0 ? plan->capacity * 2 : 8;
  std::unique_ptr<PlannedCommand[]> grown(new (std::nothrow) PlannedCommand[static_cast<size_t>(capacity)]);
  if (!grown) return -1;
  for (int32_t i = 0; i < plan->count; ++i) grown[i] = std::move(plan->commands[i]);
  plan->commands = std::move(grown);
  plan->capacity = capacity;
  return 0;
}

HeapText DiskFileKey(const char* name) {
  HeapText key(static_cast<char*>(malloc(strlen(name) + 1)));
  if (key) MakeDiskFileKey(name, key.get());
  return key;
}

// One name of a command, for the search of what earlier commands leave.
struct NameEntry {
  const char* key;
  int32_t index;  // the command that names it
};

bool KeyBefore(const NameEntry& a, const NameEntry& b) {
  const int order = strcmp(a.key, b.key);
  return order != 0 ? order < 0 : a.index < b.index;
}

// The latest command before `index` that leaves the file `key` (names it as
// its target, or as its backup where it makes one or one stands there), or
// -1. The earlier commands are weighed already.
int32_t LatestBefore(const RunPlan& plan, const NameEntry* names, size_t count, const char* key, int32_t index) {
  const NameEntry probe{key, index};
  const NameEntry* at = std::lower_bound(names, names + count, probe, KeyBefore);
  // The entries before `at` with the same key are those of earlier commands.
  while (at != names) {
    --at;
    if (strcmp(at->key, key) != 0) return -1;
    const PlannedCommand& command = plan.commands[at->index];
    // A command that keeps its target as it is makes no backup.
    const bool leavesBackup = command.backupThere || (command.targetThere && !command.keepsTarget);
    if (strcmp(command.targetKey.get(), key) == 0 || leavesBackup) return at->index;
  }
  return -1;
}

// The content that a whole raw file command writes: its payload after the
// length.
const uint8_t* RawContent(const RunPlan& plan, const PlannedCommand& command, uint32_t* size) {
  *size = command.payloadEnd - command.payloadOffset - 4;
  return plan.script + command.payloadOffset + 4;
}

// True when `path` is a plain file holding exactly `size` bytes of `content`.
bool FileHolds(const char* path, const uint8_t* content, uint32_t size) {
  if (ProbePath(path) != kPathFile) return false;
  std::unique_ptr<FileStream> file(OpenFileStream(path, kForReading));
  if (!file || file->Seek(0, kSeekFromEnd) != 0 || file->Tell() != static_cast<int32_t>(size) ||
      file->Seek(0, kSeekFromStart) != 0) {
    return false;
  }
  uint8_t chunk[4096];
  for (uint32_t done = 0; done < size;) {
    const int32_t count = static_cast<int32_t>(size - done < sizeof chunk ? size - done : sizeof chunk);
    if (file->Read(chunk, count) != count || memcmp(chunk, content + done, static_cast<size_t>(count)) != 0) {
      return false;
    }
    done += static_cast<uint32_t>(count);
  }
  return true;
}

// Whether raw file command `command` finds its target holding its content
// and no backup (WeighRunPlan's other findings made first).
bool KeepsTarget(const RunPlan& plan, const PlannedCommand& command) {
  if (command.head.kind != kRawFileCommand || !command.payloadWhole || command.backupThere || !command.targetThere) {
    return false;
  }
  uint32_t size = 0;
  const uint8_t* content = RawContent(plan, command, &size);
  if (command.targetLeftBy < 0) return FileHolds(command.paths.target.get(), content, size);
  // An earlier command of the run left the file: what it holds is known only
  // where that was a raw file command of the same target (which leaves its
  // content there, written or kept).
  const PlannedCommand& earlier = plan.commands[command.targetLeftBy];
  if (earlier.head.kind != kRawFileCommand || !earlier.payloadWhole ||
      strcmp(earlier.targetKey.get(), command.targetKey.get()) != 0) {
    return false;
  }
  uint32_t earlierSize = 0;
  const uint8_t* earlierContent = RawContent(plan, earlier, &earlierSize);
  return earlierSize == size && memcmp(earlierContent, content, size) == 0;
}

}  // namespace

int32_t ReadRunPlan(const uint8_t* script, uint32_t length, const char* installDir, RunPlan* plan) {
  *plan = RunPlan();
  plan->script = script;
  plan->scriptSize = length;
  MemoryStream stream;
  stream.AttachForReading(script, length);
  if (stream.IsEof() != 0) return 0;  // endOffset 0 of 0 bytes: nothing after the last command
  for (int32_t index = 0;; ++index) {
    const uint32_t offset = stream.position;
    CommandHead head;
    const HeadResult read = ReadCommandHead(&stream, &head);
    if (read != kHeadRead) {
      plan->endResult = read;
      plan->endHead = head;
      plan->endOffset = offset;
      if (read == kHeadNameCutShort || read == kHeadNameNotTerminated) plan->end = kPlanEndsInDamage;
      if (read == kHeadUnsafeName || read == kHeadSameFile) plan->end = kPlanEndsAtRefusal;
      return 0;
    }
    if (MakeRoom(plan) != 0) return -1;
    PlannedCommand& command = plan->commands[plan->count];
    command.index = index;
    command.head = head;
    command.offset = offset;
    command.payloadOffset = stream.position;
    command.payloadWhole = SkipCommandPayload(&stream, head.kind) == kPayloadRead;
    command.payloadEnd = command.payloadWhole ? stream.position : length;
    command.targetKey = DiskFileKey(head.targetName);
    command.backupKey = DiskFileKey(head.backupName);
    if (MakeCommandPaths(installDir, head.backupName, head.targetName, index, &command.paths) != 0 ||
        !command.targetKey || !command.backupKey) {
      return -1;
    }
    ++plan->count;
    if (!command.payloadWhole || stream.IsEof() != 0) {
      plan->endOffset = stream.position;
      return 0;
    }
  }
}

void WeighRunPlan(RunPlan* plan) {
  // Every name of every command, sorted by key, then by command.
  const size_t count = static_cast<size_t>(plan->count) * 2;
  std::unique_ptr<NameEntry[]> names(new (std::nothrow) NameEntry[count > 0 ? count : 1]);
  for (int32_t i = 0; names && i < plan->count; ++i) {
    names[2 * i] = NameEntry{plan->commands[i].targetKey.get(), i};
    names[2 * i + 1] = NameEntry{plan->commands[i].backupKey.get(), i};
  }
  if (names) std::sort(names.get(), names.get() + count, KeyBefore);
  for (int32_t i = 0; i < plan->count; ++i) {
    PlannedCommand& command = plan->commands[i];
    command.targetLeftBy = names ? LatestBefore(*plan, names.get(), count, command.targetKey.get(), i) : -1;
    command.backupLeftBy = names ? LatestBefore(*plan, names.get(), count, command.backupKey.get(), i) : -1;
    command.targetThere = command.targetLeftBy >= 0 || ProbePath(command.paths.target.get()) != kPathAbsent;
    command.backupThere = command.backupLeftBy >= 0 || ProbePath(command.paths.backup.get()) != kPathAbsent;
    if (command.head.kind == kRawFileCommand) {
      command.reads = kReadsNothing;
    } else {
      command.reads = command.backupThere ? kReadsBackup : command.targetThere ? kReadsTarget : kReadsNothing;
    }
    command.keepsTarget = KeepsTarget(*plan, command);
  }
}

void MeasureRunPlanWork(RunPlan* plan) {
  plan->totalWork = 0;
  for (int32_t i = 0; i < plan->count; ++i) {
    PlannedCommand& command = plan->commands[i];
    command.work = 0;
    if (command.head.kind == kRawFileCommand) {
      // A raw file's work is its content: the payload after its length.
      if (command.payloadWhole) command.work = command.payloadEnd - command.payloadOffset - 4;
    } else if (command.reads != kReadsNothing && ReadsWhatCommandLeft(command) < 0) {
      const char* source = command.reads == kReadsBackup ? command.paths.backup.get() : command.paths.target.get();
      std::unique_ptr<FileStream> file(OpenFileStream(source, kForReading));
      if (file) command.work = 2 * MeasureBookImages(file.get(), command.head.kind == kDividedBookCommand);
    }
    plan->totalWork += command.work;
  }
}
