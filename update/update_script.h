// The update script and its interpreter.
//
// A script is a run of file commands up to its end:
//   kind u32 (0 single book, 1 divided book, 2 raw file; anything else ends
//   the script), backup name (length u8 counting the NUL, then the bytes and
//   the NUL), target name (the same), then the payload: one patch record list
//   (kind 0), a leading u32 and 64 lists (kind 1), or a length u32 and that
//   many bytes of new content (kind 2).
//
// Each command renames the target to the backup name (never replacing an
// existing file), reads the backup and writes the new target. The new content
// is written to a temporary file beside the target and put in its place only
// when it is complete. A run is one transaction (update_transaction.h): when a
// command fails, the run stops and every command before it is undone too, so
// that the installation is as it was before the run.
#pragma once

#include <cstdint>

#include "update/update_result.h"

class ByteStream;

// Called after each file command of a run, in script order.
struct UpdateCommandInfo {
  int32_t index;           // counted from 0
  int32_t kind;            // 0 single book, 1 divided book, 2 raw file
  const char* backupName;  // as in the script
  const char* targetName;
  int32_t result;  // the command's UpdateResult
};
typedef void (*UpdateCommandHook)(void* context, const UpdateCommandInfo* info);

// The moments of a run that a progress display (or a test that interrupts
// runs) can follow.
enum UpdateStep : int32_t {
  kStepCommandStarted = 0,  // the names are read and checked, the undo record is on the disk
  kStepTargetMovedAside,    // the target has been renamed to the backup, where it had to be
  kStepSectionWritten,      // a divided book's section is written (section says which)
  kStepContentWritten,      // the new content is complete on the disk, beside the target
  kStepTargetKept,          // the backup existed: the target it replaces is kept aside
  kStepTargetReplaced,      // the new content stands under the target's name
  kStepCommitted,           // the run is final (commandIndex -1); what it kept goes next
  kStepCommandUndone,       // a command of a failed or interrupted run is undone
  kStepWorkDone,            // more of the command's work is done (see percent)
};

struct UpdateProgress {
  int32_t commandIndex;
  int32_t step;     // UpdateStep
  int32_t section;  // with kStepSectionWritten, 0 to 63; otherwise -1
  // The command's target as the script names it; null with kStepCommitted and
  // kStepCommandUndone.
  const char* targetName;
  // The share of the whole package's work done: bytes of book images read and
  // written (each old block's image size, both ways) and raw bytes written,
  // against the total that the package's commands will process, measured
  // before the first one begins. 0 to 99 while the commands run (and while a
  // failed run is undone), never going back, 100 once the run is final.
  int32_t percent;
};
typedef void (*UpdateProgressHook)(void* context, const UpdateProgress* progress);

struct UpdateOptions {
  // Threads that rebuild books (BookFileOptions): 0 (the default) uses every
  // processor, 1 works on one thread. The books are the same either way.
  int32_t threads = 0;
  UpdateCommandHook onCommand = nullptr;
  // Progress of the run (when not null), on the calling thread. The total
  // work is measured first, which reads each book command's old file headers.
  UpdateProgressHook onProgress = nullptr;
  void* context = nullptr;
};

// Runs the script's `length` bytes (the caller's; only read) against
// `installDir` (null or empty: the current folder), as one transaction. 0 when
// the script ran to its end or to a command head that ends it; otherwise the
// failing command's UpdateResult, with `report` (may be null) filled in, or
// the transaction's (another run holds the folder, an interrupted run cannot
// be undone: see BeginUpdateTransaction).
UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir);
UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options);

// Runs the file commands from the stream's position to its end, as one
// transaction.
UpdateResult RunScriptCommands(ByteStream* script, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options);

// A raw file's payload: a u32 length N and N bytes, copied to `target`.
// `source` is not used. kUpdateOk; kUpdateDamaged when N is more than the
// script holds; kUpdateTargetFailed on a short write; kUpdateOutOfMemory.
UpdateResult CopyRawPayload(ByteStream* script, ByteStream* source, ByteStream* target);
