#include "tools/script_reader.h"

#include <cstring>

#include "book/book_file.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "book/patch_record.h"
#include "stream/byte_stream.h"
#include "tools/host.h"
#include "update/name_rules.h"
#include "update/script_command.h"
#include "update/sjis_path.h"

namespace {

class Walker {
 public:
  Walker(const uint8_t* script, uint32_t size, ScriptVisitor* visitor) : visitor_(visitor) {
    stream_.Attach(const_cast<uint8_t*>(script), size, 1);
  }

  ScriptWalk Run() {
    if (stream_.IsEof() != 0) {
      walk_.ending = "the script is empty";
      return walk_;
    }
    for (int32_t index = 0;; ++index) {
      if (!Command(index)) return walk_;
      ++walk_.commands;
      if (!visitor_->OnCommandEnd()) {
        walk_.stopped = true;
        return walk_;
      }
      if (stream_.IsEof() != 0) return walk_;
    }
  }

 private:
  uint32_t Offset() { return static_cast<uint32_t>(stream_.Tell()); }
  uint32_t Left() { return stream_.size - stream_.position; }

  bool Fail(const std::string& what, uint32_t offset, int32_t section = -1) {
    walk_.error = what;
    walk_.errorCommand = head_.index;
    walk_.errorTarget = head_.targetName;
    walk_.errorSection = section;
    walk_.errorOffset = offset;
    return false;
  }

  // Where the script ends before a command: how the engine sees it.
  bool End(const std::string& why) {
    walk_.ending = why;
    return false;
  }

  bool Command(int32_t index) {
    head_ = ScriptCommandHead();
    head_.index = index;
    head_.offset = Offset();
    CommandHead head;
    const HeadResult read = ReadCommandHead(&stream_, &head);
    head_.kind = head.kind;
    head_.backupName = head.backupName;  // as the engine reads them: up to the first NUL
    head_.targetName = head.targetName;
    switch (read) {
      case kHeadRead:
        break;
      case kHeadEndsScript:
        return End(Ending(head));
      case kHeadNameCutShort:
        return Fail("name field cut short", static_cast<uint32_t>(head.fieldOffset));
      case kHeadNameNotTerminated:
        return Fail("name field does not end in NUL", static_cast<uint32_t>(head.fieldOffset));
      case kHeadUnsafeName:
        return Fail("unsafe name " + DisplayName(head.badName) + ": " +
                        DescribeNameVerdict(static_cast<NameVerdict>(head.verdict)),
                    head_.offset);
      case kHeadSameFile:
        return Fail("the backup and the target are the same file", head_.offset);
    }
    visitor_->OnCommand(head_);
    if (head_.kind == kSingleBookCommand) return Records(-1);
    if (head_.kind == kDividedBookCommand) {
      SkipDividedBookLead(&stream_);
      for (int32_t section = 0; section < kSectionCount; ++section) {
        if (!Records(section)) return false;
      }
      return true;
    }
    const uint32_t offset = Offset();
    uint32_t length = 0;
    if (ReadRawPayloadLength(&stream_, &length) != kPayloadRead) {
      return Fail("the content of " + std::to_string(length) + " bytes is longer than the rest of the script (" +
                      std::to_string(Left()) + " bytes)",
                  offset);
    }
    visitor_->OnRawFile(stream_.buffer + stream_.position, length);
    stream_.Seek(static_cast<int32_t>(stream_.position + length), 0);
    return true;
  }

  // Why the engine stops reading where this command's head ends the script.
  std::string Ending(const CommandHead& head) {
    const uint32_t left = stream_.size - head_.offset;
    switch (head.ending) {
      case kEndsAtNameLength:
        return "a name length of 0 at offset " + std::to_string(Offset() - 1) + " ends the script";
      case kEndsInHead:
        return "the script ends inside the head of command " + std::to_string(head_.index + 1);
      default:
        if (left < 4) return std::to_string(left) + " stray byte" + (left == 1 ? "" : "s") + " at the end are not read";
        return "kind " + std::to_string(static_cast<uint32_t>(head.kind)) + " at offset " +
               std::to_string(head_.offset) + " ends the script; the " + std::to_string(left) +
               " bytes from there are not read";
    }
  }

  bool Records(int32_t section) {
    visitor_->OnBlock(section);
    PatchRecord record;
    for (;;) {
      const uint32_t start = Offset();
      const PatchRecordResult read = ReadPatchRecord(&stream_, &record);
      if (read == kPatchListEnd) break;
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

  MemoryStream stream_;
  ScriptVisitor* visitor_;
  ScriptWalk walk_;
  ScriptCommandHead head_;
};

}  // namespace

ScriptWalk WalkScript(const uint8_t* script, uint32_t size, ScriptVisitor* visitor) {
  ScriptVisitor none;
  return Walker(script, size, visitor != nullptr ? visitor : &none).Run();
}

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

std::string FoldedName(const std::string& name) {
  std::string folded(name.size(), '\0');
  FoldFileName(name.c_str(), &folded[0]);
  folded.resize(strlen(folded.c_str()));
  return folded;
}

const char* CommandKindName(int32_t kind) {
  switch (kind) {
    case kSingleBookCommand:
      return "single book";
    case kDividedBookCommand:
      return "divided book";
    default:
      return "raw file";
  }
}
