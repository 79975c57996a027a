// Walks an update script without applying it, reading it exactly as the
// engine does: the same end of a script, the same end of a patch record list,
// the same damage. `inspect` counts what the commands carry; `apply
// --dry-run` weighs them against an installation.
#pragma once

#include <cstdint>
#include <string>

#include "book/book_table.h"
#include "update/run_plan.h"

struct ScriptCommandHead {
  int32_t index = 0;    // counted from 0
  uint32_t offset = 0;  // where the command starts in the script
  CommandKind kind = kSingleBookCommand;
  std::string backupName;  // Shift-JIS bytes, without the NUL
  std::string targetName;
};

// The walk calls these in script order. OnBlock and OnBlockEnd bracket each
// patch record list: section -1 for a single book, 0 to 63 for a divided one.
class ScriptVisitor {
 public:
  virtual ~ScriptVisitor() = default;
  virtual void OnCommand(const ScriptCommandHead& /*head*/) {}
  virtual void OnBlock(int32_t /*section*/) {}
  virtual void OnRecord(const BookKey& /*key*/, const BookEntry* /*entries*/, int32_t /*count*/) {}
  virtual void OnBlockEnd(int32_t /*section*/) {}
  virtual void OnRawFile(const uint8_t* /*content*/, uint32_t /*size*/) {}
  // Called after a complete command; false stops the walk there.
  virtual bool OnCommandEnd() { return true; }
};

struct ScriptWalk {
  int32_t commands = 0;  // complete commands
  bool stopped = false;  // the visitor stopped the walk
  // How the script ends when no error stopped it: empty when it ends right
  // after its last command, else why the engine stops reading there.
  std::string ending;
  // Damage that makes the engine fail: empty when there is none. Where: the
  // command (-1 before any), its target name, the section (-1: none) and the
  // script offset.
  std::string error;
  int32_t errorCommand = -1;
  std::string errorTarget;
  int32_t errorSection = -1;
  uint32_t errorOffset = 0;
};

// Walks `size` bytes of `script` (the caller's) through its run plan. Never
// reads outside them and allocates nothing that the script's sizes ask for.
ScriptWalk WalkScript(const uint8_t* script, uint32_t size, ScriptVisitor* visitor);

// The same walk over a plan that ReadRunPlan made of `script`.
ScriptWalk WalkRunPlan(const RunPlan& plan, const uint8_t* script, ScriptVisitor* visitor);

// One line: "command 3 (data\div.bin), section 5, script offset 1234: patch
// entry cut short by the end of the script". Names as DisplayName shows them.
std::string DescribeScriptError(const ScriptWalk& walk);

// The kind's name as printed: "single book", "divided book", "raw file".
const char* CommandKindName(CommandKind kind);

// `name` as the engine tells files apart (MakeSameFileKey): two names name one
// file when their keys are equal.
std::string SameFileKey(const std::string& name);
