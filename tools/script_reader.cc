#include "tools/script_reader.h"

#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "tools/host.h"
#include "update/sjis_path.h"
#include "update/update_script.h"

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

  bool Name(std::string* name, bool* ended) {
    const uint32_t offset = Offset();
    const int32_t length = stream_.ReadU8();
    if (length < 1) {
      *ended = true;
      return End(length == 0 ? "a name length of 0 at offset " + std::to_string(offset) + " ends the script"
                             : "the script ends inside the head of command " + std::to_string(head_.index + 1));
    }
    char field[256];
    if (stream_.Read(field, length) != length) return Fail("name field cut short", offset);
    if (field[length - 1] != '\0') return Fail("name field does not end in NUL", offset);
    name->assign(field);  // as the engine reads it: up to the first NUL
    return true;
  }

  bool Command(int32_t index) {
    head_ = ScriptCommandHead();
    head_.index = index;
    head_.offset = Offset();
    head_.kind = stream_.ReadU32();
    if (head_.kind < 0 || head_.kind > 2) {
      const uint32_t left = stream_.size - head_.offset;
      if (left < 4) return End(std::to_string(left) + " stray byte" + (left == 1 ? "" : "s") + " at the end are not read");
      return End("kind " + std::to_string(static_cast<uint32_t>(head_.kind)) + " at offset " +
                 std::to_string(head_.offset) + " ends the script; the " + std::to_string(left) +
                 " bytes from there are not read");
    }
    bool ended = false;
    if (!Name(&head_.backupName, &ended) || !Name(&head_.targetName, &ended)) return false;
    for (const std::string* name : {&head_.backupName, &head_.targetName}) {
      if (!IsUsableCommandName(name->c_str())) {
        return Fail("unsafe name " + DisplayName(*name), head_.offset);
      }
    }
    // The engine refuses a command whose backup and target are one file.
    if (IsSameFileName(head_.backupName.c_str(), head_.targetName.c_str())) {
      return Fail("the backup and the target are the same file", head_.offset);
    }
    visitor_->OnCommand(head_);
    if (head_.kind == 0) return Records(-1);
    if (head_.kind == 1) {
      stream_.ReadU32();  // the leading value carries nothing
      for (int32_t section = 0; section < kSectionCount; ++section) {
        if (!Records(section)) return false;
      }
      return true;
    }
    const uint32_t offset = Offset();
    const uint32_t length = static_cast<uint32_t>(stream_.ReadU32());
    if (length > Left()) {
      return Fail("the content of " + std::to_string(length) + " bytes is longer than the rest of the script (" +
                      std::to_string(Left()) + " bytes)",
                  offset);
    }
    visitor_->OnRawFile(stream_.buffer + stream_.position, length);
    stream_.Seek(static_cast<int32_t>(stream_.position + length), 0);
    return true;
  }

  bool Records(int32_t section) {
    visitor_->OnBlock(section);
    BookEntry entries[kMaxEntriesPerNode];
    for (;;) {
      const uint32_t low = static_cast<uint32_t>(stream_.ReadU32());
      if (IsListTerminator(low)) break;
      const BookKey key{low, static_cast<uint32_t>(stream_.ReadU32())};
      const int32_t count = stream_.ReadU8();  // -1 at the end: no entries
      for (int32_t i = 0; i < count; ++i) {
        if (Left() < kImageEntryRecordSize) return Fail(DescribeBookResult(kBookDamagedPatch), Offset(), section);
        entries[i].word = static_cast<uint32_t>(stream_.ReadU32());
        entries[i].value = static_cast<uint32_t>(stream_.ReadU32());
      }
      visitor_->OnRecord(key, entries, count < 0 ? 0 : count);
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
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return folded;
}

const char* CommandKindName(int32_t kind) {
  switch (kind) {
    case 0:
      return "single book";
    case 1:
      return "divided book";
    default:
      return "raw file";
  }
}
