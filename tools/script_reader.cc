/*
 * Replays an update script from a run plan and hands what its commands carry to a visitor. The
 * plan gives heads and payload offsets, so only payloads are parsed here, through one stream that
 * is moved to each payload in turn. The walk stops at damage, at the visitor's wish, or behind the
 * last planned command, where the plan's end result is put into words. The result, the stream and
 * the current head are shared by the steps, and errors take their command from that head, so it is
 * set first.
 */
#include "tools/script_reader.h"

#include <cstring>

#include "book/book_file.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "book/patch_record.h"
#include "stream/byte_stream.h"
#include "tools/host.h"
#include "update/name_rules.h"
#include "update/run_plan.h"
#include "update/script_command.h"
#include "update/sjis_path.h"

namespace {

// Good for one Run: the counts and texts in walk_ are not reset. The plan is held by reference and
// must outlive the walker.
class Walker {
 public:
  Walker(const RunPlan& plan, const uint8_t* script, ScriptVisitor* visitor) : plan_(plan), visitor_(visitor) {
    stream_.AttachForReading(script, plan.scriptSize);
  }

  ScriptWalk Run() {
    // Handled apart because End gives a reason only where bytes are left over, which a size of 0
    // can't have.
    if (size() == 0) {
      walk_.ending = "the script is empty";
      return walk_;
    }
    for (int32_t i = 0; i < plan_.count; ++i) {
      // False comes only by way of Fail, so the error is already in walk_ and the damaged command
      // stays out of the count.
      if (!Command(plan_.commands[i])) return walk_;
      ++walk_.commands;
      // A stop skips End, so neither an ending nor damage further on is told.
      if (!visitor_->OnCommandEnd()) {
        walk_.stopped = true;
        return walk_;
      }
    }
    End();
    return walk_;
  }

 private:
  uint32_t size() const { return stream_.size; }
  uint32_t Offset() { return static_cast<uint32_t>(stream_.Tell()); }
  uint32_t Left() { return stream_.size - stream_.position; }

  // Returns false in every case so that callers can fail and leave in one statement. The command
  // and target come from head_, which must already be that of the command at fault.
  bool Fail(const std::string& what, uint32_t offset, int32_t section = -1) {
    walk_.error = what;
    walk_.errorCommand = head_.index;
    walk_.errorTarget = head_.targetName;
    walk_.errorSection = section;
    walk_.errorOffset = offset;
    return false;
  }

  void Head(int32_t index, uint32_t offset, const CommandHead& head) {
    head_ = ScriptCommandHead();
    head_.index = index;
    head_.offset = offset;
    head_.kind = head.kind;
    head_.backupName = head.backupName;  // as the engine reads them: up to the first NUL
    head_.targetName = head.targetName;
  }

  // Where the plan ends: after its last command, at a head that ends the
  // script, or at a head that the engine fails.
  void End() {
    const CommandHead& head = plan_.endHead;
    // The index is one past the last complete command: after commands 0 to 2 it is 3, and an error
    // here is shown as "command 4".
    Head(plan_.count, plan_.endOffset, head);
    switch (plan_.endResult) {
      case kHeadEndsScript:
        // A head was read only where bytes were left after the last command.
        if (plan_.endOffset < size()) walk_.ending = Ending(head);
        return;
      case kHeadNameCutShort:
        Fail("name field cut short", static_cast<uint32_t>(head.fieldOffset));
        return;
      case kHeadNameNotTerminated:
        Fail("name field does not end in NUL", static_cast<uint32_t>(head.fieldOffset));
        return;
      case kHeadUnsafeName:
        Fail("unsafe name " + DisplayName(RefusedHeadName(head)) + ": " + DescribeNameVerdict(head.verdict),
             head_.offset);
        return;
      case kHeadSameFile:
        Fail("the backup and the target are the same file", head_.offset);
        return;
      default:
        return;
    }
  }

  bool Command(const PlannedCommand& command) {
    Head(command.index, command.offset, command.head);
    // Seeking from the start makes each command independent of how far the last one read. This is
    // needed after a raw file, whose content is handed over without moving the stream past it.
    stream_.Seek(static_cast<int32_t>(command.payloadOffset), kSeekFromStart);
    // Comes before the payload is read, so a visitor can see a command that then proves damaged.
    // Only OnCommandEnd vouches for a whole one.
    visitor_->OnCommand(head_);
    if (head_.kind == kSingleBookCommand) return Records(-1);
    if (head_.kind == kDividedBookCommand) {
      SkipDividedBookLead(&stream_);
      for (int32_t section = 0; section < kSectionCount; ++section) {
        if (!Records(section)) return false;
      }
      return true;
    }
    // Taken before the length is read, so that an error points at the length and not behind it.
    const uint32_t offset = Offset();
    uint32_t length = 0;
    if (ReadRawPayloadLength(&stream_, &length) != kPayloadRead) {
      return Fail("the content of " + std::to_string(length) + " bytes is longer than the rest of the script (" +
                      std::to_string(Left()) + " bytes)",
                  offset);
    }
    visitor_->OnRawFile(stream_.buffer + stream_.position, length);
    return true;
  }

  // Why the engine stops reading where this command's head ends the script.
  std::string Ending(const CommandHead& head) {
    // Counted from the start of the head, so the head's own bytes are included. With a size of 100
    // and a head at 98, the text is "2 stray bytes at the end are not read".
    const uint32_t left = stream_.size - head_.offset;
    switch (head.ending) {
      case kEndsAtNameLength:
        return "a name length of 0 at offset " + std::to_string(head.fieldOffset) + " ends the script";
      case kEndsInHead:
        return "the script ends inside the head of command " + std::to_string(head_.index + 1);
      default:
        if (left < 4) return std::to_string(left) + " stray byte" + (left == 1 ? "" : "s") + " at the end are not read";
        return "kind " + std::to_string(static_cast<uint32_t>(head.kind)) + " at offset " +
               std::to_string(head_.offset) + " ends the script; the " + std::to_string(left) +
               " bytes from there are not read";
    }
  }

  // Reads one list up to its end mark; the section is only a label passed on. The same record is
  // filled again on each turn, so a visitor must take what it needs from the entries before it
  // returns.
  bool Records(int32_t section) {
    visitor_->OnBlock(section);
    PatchRecord record;
    for (;;) {
      const uint32_t start = Offset();
      const PatchRecordResult read = ReadPatchRecord(&stream_, &record);
      if (read == kPatchListEnd) break;
      // A cut list gets no OnBlockEnd, although OnBlock was called for it.
      if (read == kPatchRecordCut) {
        // Where the entry that the script cuts short begins: behind the key,
        // the count and the whole entries.
        const uint32_t entry =
            start + kPatchRecordHeadSize + static_cast<uint32_t>(record.entryCount) * kImageEntryRecordSize;
        return Fail(DescribeBookResult(kBookDamagedPatch), entry, section);
      }
      visitor_->OnRecord(record.key, record.entries, record.entryCount);
    }
    visitor_->OnBlockEnd(section);
    return true;
  }

  const RunPlan& plan_;
  MemoryStream stream_;
  ScriptVisitor* visitor_;
  ScriptWalk walk_;
  ScriptCommandHead head_;
};

}  // namespace

ScriptWalk WalkScript(const uint8_t* script, uint32_t size, ScriptVisitor* visitor) {
  RunPlan plan;
  if (ReadRunPlan(script, size, nullptr, &plan) != 0) {
    ScriptWalk walk;
    walk.error = "out of memory";
    return walk;
  }
  return WalkRunPlan(plan, script, visitor);
}

ScriptWalk WalkRunPlan(const RunPlan& plan, const uint8_t* script, ScriptVisitor* visitor) {
  // The base visitor ignores everything and never stops the walk, so a null visitor still gives
  // the counts and the damage.
  ScriptVisitor none;
  return Walker(plan, script, visitor != nullptr ? visitor : &none).Run();
}

// Parts that are -1 or empty are left out. Commands are shown counted from 1 but sections from 0:
// errorCommand 2 and errorSection 5 give "command 3" and "section 5".
std::string DescribeScriptError(const ScriptWalk& walk) {
  std::string where;
  if (walk.errorCommand >= 0) {
    where = "command " + std::to_string(walk.errorCommand + 1);
    if (!walk.errorTarget.empty()) where += " (" + DisplayName(walk.errorTarget) + ")";
    where += ", ";
  }
  if (walk.errorSection >= 0) where += "section " + std::to_string(walk.errorSection) + ", ";
  return where + "script offset " + std::to_string(walk.errorOffset) + ": " + walk.error;
}

std::string SameFileKey(const std::string& name) {
  // Relies on a key needing no more room than the name and its NUL. The string is then cut at the
  // key's own NUL.
  std::string key(name.size() + 1, '\0');
  MakeSameFileKey(name.c_str(), &key[0]);
  key.resize(strlen(key.c_str()));
  return key;
}

// Any other kind is called a raw file, which matches how the walk reads it.
const char* CommandKindName(CommandKind kind) {
  switch (kind) {
    case kSingleBookCommand:
      return "single book";
    case kDividedBookCommand:
      return "divided book";
    default:
      return "raw file";
  }
}
