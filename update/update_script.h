// The update script's interpreter. A script is a run of file commands (its
// layout: docs/formats.md, "Update script"), read once into a run plan
// (run_plan.h). Each command renames the target to the backup name (never
// replacing an existing file), reads the backup and writes the new target. The
// new content is written to a temporary file beside the target and put in its
// place only when it is complete. A run is one transaction
// (update_transaction.h): when a command fails, the run stops and every
// command before it is undone too, so that the installation is as it was
// before the run.
#pragma once

#include <cstdint>

#include "update/package_key.h"
#include "update/script_command.h"
#include "update/update_progress.h"
#include "update/update_result.h"

// Called after each file command of a run, in script order.
struct UpdateCommandInfo {
  int32_t index;  // counted from 0
  CommandKind kind;
  const char* backupName;  // as in the script
  const char* targetName;
  UpdateResult result;
};
typedef void (*UpdateCommandHook)(void* context, const UpdateCommandInfo* info);

// Asked when a file that the run must move or open stays held by another
// program past the wait (on Windows): `name` relative to the installation
// folder, `holder` the program as the system names it ("" where it cannot
// say), `phase` where the run stands, which decides what giving up leaves.
// True waits again; false gives up: before the first change the run fails
// and changes nothing; while it changes the folder it fails and is undone;
// while it is undone (this run, or an interrupted one at its start) the undo
// stops there and the next run goes on with it.
typedef bool (*UpdateHeldHook)(void* context, const char* name, const char* holder, UpdatePhase phase);

// Handed the package file's bytes by ApplyUpdatePackage (update_package.h) as
// it read them, once, before anything in them is checked: the same bytes that
// its checks and its script come from. `bytes` is null (and `size` 0) when the
// file cannot be read; the run then fails with the reason in its report.
typedef void (*UpdatePackageHook)(void* context, const char* packagePath, const uint8_t* bytes, uint32_t size);

struct UpdateOptions {
  // Threads that rebuild books (BookFileOptions): 0 (the default) uses every
  // processor, 1 works on one thread. The books are the same either way.
  int32_t threads = 0;
  UpdateCommandHook onCommand = nullptr;
  // Progress of the run (when not null), on the calling thread. The total
  // work is measured first, which reads each book command's old file headers.
  UpdateProgressHook onProgress = nullptr;
  // How long each file operation waits for a file that another program holds
  // before it asks onHeld (or, without it, gives up).
  uint32_t holdWaitMilliseconds = 10000;
  UpdateHeldHook onHeld = nullptr;
  UpdatePackageHook onPackage = nullptr;
  void* context = nullptr;
  // ApplyUpdatePackage only (package_trust.h): the publisher's key, whose
  // signature a package must then carry, and the edition being updated ("A"),
  // which a package's manifest must not contradict. Null: not checked.
  const PublicKey* publisherKey = nullptr;
  const char* edition = nullptr;
};

// Runs the script's `length` bytes (the caller's; only read) against
// `installDir` (null or empty: the current folder), as one transaction. 0 when
// the script ran to its end or to a command head that ends it; otherwise the
// failing command's UpdateResult, with `report` (may be null) filled in, or
// the transaction's (another run holds the folder, an interrupted run cannot
// be undone: see BeginUpdateTransaction). `options` may be null.
UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options);
