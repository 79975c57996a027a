// A package's run as one transaction: it applies completely or not at all.
//
// Begin takes the installation folder's lock (the journal file, held
// exclusively; see update_journal.h) and first settles whatever an earlier run
// that was killed left there: an open journal is undone, a committed one is
// finished. Each file command journals its undo record before it changes
// anything. Commit makes the run final; RollBack undoes every command that the
// run journaled, newest first, including a failing one's half-done steps. A
// transaction ends with Commit or RollBack; one that is dropped without
// either keeps its journal, as a killed run does, for the next run to undo.
#pragma once

#include <cstdint>

#include "update/command_check.h"
#include "update/command_paths.h"
#include "update/script_command.h"
#include "update/update_journal.h"
#include "update/update_progress.h"
#include "update/update_result.h"

struct UpdateTransaction {
  UpdateTransaction() = default;
  UpdateTransaction(const UpdateTransaction&) = delete;
  UpdateTransaction& operator=(const UpdateTransaction&) = delete;
  ~UpdateTransaction();

  const char* installDir = nullptr;
  HoldWait wait;                         // how the run's file calls wait for held files
  ProgressReporter* progress = nullptr;  // told of commands undone and of the commit; may be null
  HeapText journalPath;
  intptr_t journal = kNoExclusiveFile;
  JournalBytes bytes;  // what the journal file holds
};

// Locks `installDir` (null or empty: the current folder) and settles an
// interrupted run. The run's file calls wait for held files as `wait` says. kUpdateOk; kUpdateBusy when another run
// holds the folder; kUpdateNotUndone when an interrupted run cannot be undone (the folder keeps its journal; also when
// its journal cannot be opened for writing), or when something else stands under the journal's name (a link, a folder,
// a FIFO, a file that is no journal: nothing is changed); kUpdateTargetFailed when the journal cannot be made (the
// folder missing, no right to write: nothing was there to undo); kUpdateOutOfMemory. `report` (may be null) says more
// on failure; its folderState is kFolderNotRestored whenever an interrupted run's changes stay in the folder.
// `progress` (may be null) is told kStepCommandUndone for each command of an interrupted run that it undoes.
UpdateResult BeginUpdateTransaction(UpdateTransaction* transaction, const char* installDir, const HoldWait& wait,
                                    ProgressReporter* progress, UpdateReport* report);

// What BeginUpdateTransaction would find in `installDir`, without taking
// the lock or changing anything: kUpdateOk, `*interrupted` then saying whether
// an interrupted run's journal waits to be settled first; or the failure that
// Begin would report, with `report` (may be null) filled in as it would.
UpdateResult InspectUpdateFolder(const char* installDir, UpdateReport* report, bool* interrupted);

// Puts the undo record of command `index` on the disk, with what
// CheckCommandPaths found under its names just before (`found`: which of its
// target and backup stood there, and the target's name as the folder spells
// it, under which an undo puts it back): nothing of the command may change
// before. A failure: kUpdateOutOfMemory, or kUpdateTargetFailed with
// kDetailJournalWriteFailed; then the command must not begin.
CommandFailure JournalFileCommand(UpdateTransaction* transaction, const CommandHead& head, int32_t index,
                                  const FoundOnDisk& found);

// Makes the run final, removes the targets it kept and ends the transaction.
// kUpdateOk, or kUpdateTargetFailed (or kUpdateOutOfMemory) when the commit
// cannot be written: the run is then rolled back and `report` filled in.
UpdateResult CommitUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report);

// Undoes every journaled command and ends the transaction. Sets
// `report->folderState` (report may be null): kFolderAsBefore, or
// kFolderNotRestored with the target that could not be put back, the journal
// then kept for the next run.
void RollBackUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report);
