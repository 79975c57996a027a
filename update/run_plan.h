// A package's script read once, before its run: the plan that the checks
// before the first change, the measure of the run's work, the interpreter,
// the dry run and the tools all walk, so that none of them reads the script
// its own way. The plan holds where each payload lies, never a copy of it.
#pragma once

#include <cstdint>
#include <memory>

#include "update/command_paths.h"
#include "update/script_command.h"

// The file that a book command reads its book from.
enum PlanSource : int32_t {
  kReadsNothing = 0,  // a raw file, or a book with neither file there (the run fails at it)
  kReadsBackup = 1,   // the backup, which stands there already
  kReadsTarget = 2,   // the target, which the command first moves to the backup's name
};

struct PlannedCommand {
  int32_t index = 0;   // counted from 0
  CommandHead head;    // kind and names as read and checked
  CommandPaths paths;  // in the installation folder
  HeapText targetKey;  // MakeDiskFileKey of each name: equal keys, one file on this system's disk
  HeapText backupKey;
  uint32_t offset = 0;         // where the command begins in the script
  uint32_t payloadOffset = 0;  // where its payload begins
  // False when the script ends inside the payload: the run fails at this
  // command, which is the plan's last, where the payload is read.
  bool payloadWhole = true;
  uint32_t payloadEnd = 0;  // the script's offset after the payload (its end where cut short)

  // Filled in by WeighRunPlan: what the command will find, the folder as it is
  // before the run together with what earlier commands of the run leave.
  bool targetThere = false;
  bool backupThere = false;
  // The latest earlier command that leaves a file under the target's (or the
  // backup's) name, or -1 where the file there is the folder's own.
  int32_t targetLeftBy = -1;
  int32_t backupLeftBy = -1;
  PlanSource reads = kReadsNothing;
  // A raw file command whose target, with no backup, holds its content
  // already: a file that this package added, met again by a later run of it
  // (or written by an earlier command of this run). It stays as it is instead
  // of becoming its own backup, so that a package run twice leaves what it
  // leaves once. The interpreter and the dry run both follow this.
  bool keepsTarget = false;
  // Filled in by MeasureRunPlanWork: the command's share of the run's work.
  uint64_t work = 0;
};

// The latest earlier command that leaves the file that `command` reads, or -1
// where that file is the folder's own (or the command reads none).
inline int32_t ReadsWhatCommandLeft(const PlannedCommand& command) {
  if (command.reads == kReadsBackup) return command.backupLeftBy;
  return command.reads == kReadsTarget ? command.targetLeftBy : -1;
}

// How the script ends after the plan's last command.
enum PlanEnd : int32_t {
  kPlanEndsCleanly = 0,    // at its end, or at a head that ends it (endHead.ending says which)
  kPlanEndsInDamage = 1,   // a name field cut short or not ending in NUL (endResult, endHead.fieldOffset)
  kPlanEndsAtRefusal = 2,  // a name that the engine refuses (endResult, endHead.badName and verdict)
};

struct RunPlan {
  const uint8_t* script = nullptr;  // the caller's, as ReadRunPlan was given it
  std::unique_ptr<PlannedCommand[]> commands;
  int32_t count = 0;
  int32_t capacity = 0;
  PlanEnd end = kPlanEndsCleanly;
  HeadResult endResult = kHeadEndsScript;
  CommandHead endHead;      // the head at which the script ends or fails
  uint32_t endOffset = 0;   // where that head begins (scriptSize: the script ends after the last command)
  uint32_t scriptSize = 0;  // the script's bytes
  uint64_t totalWork = 0;   // MeasureRunPlanWork
};

// Reads `length` bytes of `script` (the caller's, only read; they must outlive
// the plan's use) into `plan`: every command up to the script's end, a head
// that ends it, a refused or damaged head, or a payload cut short (then the
// plan's last command). Paths are made in `installDir` (null or empty: the
// current folder). Nothing on the disk is looked at. 0, or -1 when memory
// runs out.
int32_t ReadRunPlan(const uint8_t* script, uint32_t length, const char* installDir, RunPlan* plan);

// Looks at the folder for each command's target and backup (ProbePath: only a
// name that is surely absent counts as absent) and works out, command by
// command, what each will find and which file each book reads, counting what
// earlier commands leave (a command leaves its target, and its backup where
// the backup stood there or the target moved to it, which a command that
// keeps its target does not), and which raw file commands keep
// their target as it is: the folder's own plain file compared with the
// content, or the content that an earlier raw file command of the run left
// under the same name. The run follows this; nothing is decided again.
void WeighRunPlan(RunPlan* plan);

// Measures each command's work (WeighRunPlan first): the bytes of the book
// images that a book command reads and writes (each old block's image once
// each way, read from the file it reads where the folder holds it already;
// nothing where an earlier command of the run makes it or it cannot be read),
// and the content that a raw file command writes. Sets `totalWork`.
void MeasureRunPlanWork(RunPlan* plan);
