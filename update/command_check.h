// What the engine checks of a file command's paths before the command, and
// before the run, changes anything: that every path it makes can exist, and
// that what stands under each lets the command be carried out and undone.
//
//   - no path is longer than the system takes (FitsPathLimit);
//   - the target's folder is a folder;
//   - the target and the backup are files, links or nothing: a folder, a FIFO
//     or a device under either is refused;
//   - nothing stands under the temporary and kept names: the engine never
//     takes, replaces or deletes a file that it did not make;
//   - the system can tell what stands under each name: only a name that is
//     surely absent counts as absent;
//   - the backup and the target are not one file on the disk where the names'
//     rule tells them apart (Windows: one is the other's 8.3 short name), and
//     the folder lists the target under the package's name but for letters'
//     case (not a long name for the short name that the package gives);
//   - no other program holds the target or the backup so that it could not
//     be moved (Windows): the check waits for it as hold_wait.h says.
#pragma once

#include <cstdint>

#include "update/command_failure.h"
#include "update/command_paths.h"
#include "update/run_plan.h"
#include "update/script_command.h"
#include "update/update_result.h"

// What CheckCommandPaths finds under a command's names, for its journal
// record: which of the target and the backup stand there (FilesBefore bits),
// and the target's name with its last part as the folder spells it, where
// the two differ in letters' case only (SpellLastPartAs), so that an undo
// puts the file back under that spelling.
struct FoundOnDisk {
  uint8_t state = 0;
  char targetName[kNameFieldSize] = {};
};

// Checks command `index` (its head as read, its paths as MakeCommandPaths made
// them in `installDir`) against what stands in the folder now. On success the
// failure's result is kUpdateOk and `*found` says what stands there.
CommandFailure CheckCommandPaths(const char* installDir, const CommandHead& head, int32_t index,
                                 const CommandPaths& paths, const HoldWait& wait, FoundOnDisk* found);

// A path inside `installDir` as the package names it: relative to the
// folder, "\" between folders. Cut to fit.
void RelativeToFolder(const char* installDir, const char* path, char (&name)[kReportNameSize]);

// One of a plan's names under which a file stands, and that file.
struct NamedFile {
  FileIdentity identity;
  const char* key;   // the name's same-file key (MakeSameFileKey)
  int32_t position;  // the name's place in the plan: 2 * the command's, + 1 for the backup
};

// Sorts `files` (`count` of them) and finds the first name, in the plan's
// order, under which the disk finds a file that an earlier name with another
// key names too: its index in the sorted array, with `*earlier` that earlier
// name's; -1 when there is none.
int32_t FindSecondNameOfFile(NamedFile* files, int32_t count, int32_t* earlier);

// Checks every command of the plan, in order: the paths (CheckCommandPaths),
// that no name of it is one file on the disk with an earlier name of the plan
// that the names' rule tells apart from it (IdentifyFile, FindSecondNameOfFile),
// and then a name that ends the plan refused. Damage in the script is left to
// the run, which finds and reports it at its command. Commands cannot make
// what the checks look for (folders, other kinds of files, or the engine's
// names), so the folder as it is before the first command answers for all of
// them. kUpdateOk, or the first refusal with `report` (may be null) filled in
// for its command.
UpdateResult CheckCommandsBeforeRun(const RunPlan& plan, const char* installDir, const HoldWait& wait,
                                    UpdateReport* report);
