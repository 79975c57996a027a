#include "update/update_transaction.h"

#include <cstring>

#include "update/command_check.h"
#include "update/hold_wait.h"

namespace {

// A journal holds a record of at most about 520 bytes per file command; a
// bigger file under its name is not one.
constexpr int64_t kLargestJournal = 64 << 20;

void SetPhase(const UpdateTransaction& transaction, UpdatePhase phase) {
  if (transaction.progress != nullptr) transaction.progress->SetPhase(phase);
}

void ReportUndone(const UpdateTransaction& transaction, int32_t commandIndex) {
  if (transaction.progress != nullptr) transaction.progress->Report(kStepCommandUndone, commandIndex, nullptr);
}

// Why a journal's commands could not be settled.
struct Unsettled {
  bool damaged = false;              // the journal is no journal
  char name[kJournalNameSize] = {};  // the target (or the journal) left as it is
  int32_t error = 0;
  char holder[kReportNameSize] = {};  // the program that held it, where a wait gave up
};

// Says in the report what a journal that could not be settled left: a change
// that could not be undone (kFolderNotRestored), or a journal that this run
// left as it found it (kFolderUntouched).
void ReportUnsettled(UpdateReport* report, const Unsettled& unsettled, UpdateFolderState state) {
  if (report == nullptr) return;
  report->folderState = state;
  CopyReportName(report->unrestoredName, unsettled.name);
  report->unrestoredError = unsettled.error;
  CopyReportName(report->holderName, unsettled.holder);
}

// Notes in `unsettled` the program that held its file, when a wait gave up.
int32_t Unsettle(Unsettled* unsettled) {
  char path[1024];
  TakeGivenUpHold(path, sizeof path, unsettled->holder, sizeof unsettled->holder);
  return -1;
}

// Puts one command's files back as the record says they were: the new content
// beside the target goes, and the target gets back what it held, from the
// backup (the command renamed it there), from the kept name (the backup
// existed already) or by going (there was none). Each step looks at what is
// there first, so that undoing a command again, after a run that stopped
// half-way through undoing it, does the same. A name that cannot exist counts
// as absent; a name the system cannot tell about stops the undo.
int32_t UndoCommand(const char* installDir, const JournalRecord& record, int32_t* error) {
  *error = 0;
  CommandPaths paths;
  if (MakeCommandPaths(installDir, record.backupName, record.targetName, record.commandIndex, &paths) != 0) return -1;
  const bool replaced = record.state == (kTargetExisted | kBackupExisted);
  int32_t result = 0;
  // A move aside that stopped half-way leaves the target under the kept name
  // too: that name goes, and the target stands as it was.
  if (replaced && IsSameFile(paths.kept.get(), paths.target.get())) result = RemoveIfPresent(paths.kept.get());
  if (result == 0 && replaced) {
    // New content still beside a target that stands: the target was never
    // moved aside, and whatever stands under the kept name is not the run's.
    // (Unless the two are one file: the new content's rename into place
    // stopped half-way, after the target was moved aside.)
    const PathKind temporary = ProbePath(paths.temporary.get());
    const PathKind target = temporary == kPathUnknown ? kPathUnknown : ProbePath(paths.target.get());
    if (target == kPathUnknown) result = -1;
    if (result == 0 && temporary != kPathAbsent && target != kPathAbsent &&
        !IsSameFile(paths.temporary.get(), paths.target.get())) {
      result = RemoveIfPresent(paths.temporary.get());
      if (result != 0) *error = LastFileError();
      return result;
    }
  }
  if (result == 0) result = RemoveIfPresent(paths.temporary.get());
  if (result == 0) {
    if ((record.state & kTargetExisted) == 0) {
      result = RemoveIfPresent(paths.target.get());
    } else {
      const char* previous = replaced ? paths.kept.get() : paths.backup.get();
      const PathKind kind = ProbePath(previous);
      if (kind == kPathUnknown) {
        result = -1;
      } else if (kind != kPathAbsent) {
        result = ReplaceFileWith(previous, paths.target.get());
      }
    }
  }
  if (result != 0) *error = LastFileError();
  return result;
}

// Undoes the commands of the journal in memory, newest first, or (committed)
// removes the targets that its commands kept. 0, or -1 with `*unsettled` set.
int32_t SettleJournal(const UpdateTransaction& transaction, Unsettled* unsettled) {
  const uint8_t* data = transaction.bytes.data.get();
  uint32_t* offsets = nullptr;
  uint32_t count = 0;
  const JournalCondition condition = ReadJournal(data, transaction.bytes.size, &offsets, &count);
  std::unique_ptr<uint32_t, FreeDeleter> owned(offsets);
  if (condition == kJournalEmpty) return 0;
  if (condition < 0) {
    unsettled->damaged = condition == kJournalDamaged;
    memcpy(unsettled->name, kJournalName, sizeof kJournalName);
    return -1;
  }
  JournalRecord record;
  for (uint32_t i = count; i-- > 0;) {
    DecodeUndoRecord(data, offsets[i], &record);
    memcpy(unsettled->name, record.targetName, sizeof unsettled->name);
    if (condition == kJournalCommitted) {
      if (record.state != (kTargetExisted | kBackupExisted)) continue;
      CommandPaths paths;
      if (MakeCommandPaths(transaction.installDir, record.backupName, record.targetName, record.commandIndex, &paths) !=
          0) {
        return -1;
      }
      if (RemoveIfPresent(paths.kept.get()) != 0) {
        unsettled->error = LastFileError();
        return Unsettle(unsettled);
      }
    } else {
      if (UndoCommand(transaction.installDir, record, &unsettled->error) != 0) return Unsettle(unsettled);
      ReportUndone(transaction, record.commandIndex);
    }
  }
  // What was moved back or deleted reaches the disk before the journal that
  // says how is emptied or deleted.
  for (uint32_t i = count; i-- > 0;) {
    DecodeUndoRecord(data, offsets[i], &record);
    CommandPaths paths;
    if (MakeCommandPaths(transaction.installDir, record.backupName, record.targetName, record.commandIndex, &paths) !=
            0 ||
        SyncCommandFolders(paths) != 0) {
      memcpy(unsettled->name, record.targetName, sizeof unsettled->name);
      unsettled->error = LastFileError();
      return -1;
    }
  }
  return 0;
}

// Reads the whole journal that `handle` holds into `bytes`. 0, or -1 with
// `*damaged` set when it is too big to be a journal.
int32_t ReadJournalFile(intptr_t handle, JournalBytes* bytes, bool* damaged) {
  const int64_t size = ExclusiveFileSize(handle);
  *damaged = size > kLargestJournal;
  if (size < 0 || *damaged) return -1;
  bytes->data = AllocateBlock(static_cast<size_t>(size));
  if (!bytes->data) return -1;
  bytes->capacity = static_cast<uint32_t>(size ? size : 1);
  bytes->size = static_cast<uint32_t>(size);
  return size > 0 ? ReadExclusiveFile(handle, 0, bytes->data.get(), bytes->size) : 0;
}

// Why the journal could not be held, as the failure of a run that changed
// nothing. Something other than a file under the journal's name is never
// taken on trust; a journal that cannot be opened for writing may still hold
// an interrupted run, whose changes then stay in the folder.
UpdateResult ReportBusy(UpdateReport* report) {
  if (report != nullptr) report->folderState = kFolderHeldByAnotherRun;
  return ReportRunFailure(report, kUpdateBusy, kDetailBusy);
}

UpdateResult RefuseToBegin(const UpdateTransaction& transaction, ExclusiveOpenResult opened, UpdateReport* report) {
  Unsettled unsettled;
  memcpy(unsettled.name, kJournalName, sizeof kJournalName);
  switch (opened) {
    case kExclusiveBusy:
      return ReportBusy(report);
    case kExclusiveIsLink:
    case kExclusiveNotAFile:
      ReportUnsettled(report, unsettled, kFolderUntouched);
      return ReportRunFailure(report, kUpdateNotUndone,
                              opened == kExclusiveIsLink ? kDetailJournalIsLink : kDetailJournalNotAFile);
    default:
      break;
  }
  unsettled.error = LastFileError();
  const char* installDir = transaction.installDir;
  if (installDir != nullptr && installDir[0] != '\0' && !IsFolder(installDir)) {
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailFolderMissing, unsettled.error);
  }
  // Is there a journal with records, which this run cannot settle?
  intptr_t reader = kNoExclusiveFile;
  const ExclusiveOpenResult read = OpenHeldFileToRead(transaction.journalPath.get(), &reader);
  if (read == kExclusiveMissing) {
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, unsettled.error);
  }
  if (read == kExclusiveBusy) return ReportBusy(report);
  if (read == kExclusiveOpened) {
    JournalBytes bytes;
    bool damaged = false;
    const bool readWhole = ReadJournalFile(reader, &bytes, &damaged) == 0;
    CloseExclusiveFile(reader, nullptr, false);
    if (readWhole && ReadJournal(bytes.data.get(), bytes.size, nullptr, nullptr) == kJournalEmpty) {
      return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, unsettled.error);
    }
  }
  ReportUnsettled(report, unsettled, kFolderUntouched);
  return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalNotWritable, unsettled.error);
}

// Ends the hold on the journal; with `remove`, the journal goes too.
void CloseJournal(UpdateTransaction* transaction, bool remove) {
  if (transaction->journal == kNoExclusiveFile) return;
  CloseExclusiveFile(transaction->journal, transaction->journalPath.get(), remove);
  transaction->journal = kNoExclusiveFile;
}

// Writes the bytes of the journal in memory from `from` on to the file.
int32_t WriteJournalFrom(UpdateTransaction* transaction, uint32_t from) {
  return WriteExclusiveFile(transaction->journal, from, transaction->bytes.data.get() + from,
                            transaction->bytes.size - from);
}

// Puts what was appended to the journal in memory since `from` (`appended`:
// the append's result) on the disk; on failure the journal in memory is as
// before, as the file's new bytes do not count.
UpdateResult WriteAppended(UpdateTransaction* transaction, int32_t appended, uint32_t from) {
  if (appended != 0) return kUpdateOutOfMemory;
  if (WriteJournalFrom(transaction, from) != 0) {
    transaction->bytes.size = from;
    return kUpdateTargetFailed;
  }
  return kUpdateOk;
}

}  // namespace

UpdateTransaction::~UpdateTransaction() { CloseJournal(this, false); }

UpdateResult BeginUpdateTransaction(UpdateTransaction* transaction, const char* installDir, RunProgress* progress,
                                    UpdateReport* report) {
  transaction->installDir = installDir;
  transaction->progress = progress;
  transaction->journalPath = JoinInstallPath(installDir, kJournalName);
  if (!transaction->journalPath) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  const ExclusiveOpenResult opened = OpenExclusiveFile(transaction->journalPath.get(), &transaction->journal);
  if (opened != kExclusiveOpened) return RefuseToBegin(*transaction, opened, report);

  // What an earlier run left: read whole, then undone or finished.
  JournalBytes& bytes = transaction->bytes;
  bool damaged = false;
  if (ReadJournalFile(transaction->journal, &bytes, &damaged) != 0) {
    if (!damaged && !bytes.data) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
    Unsettled unsettled;
    memcpy(unsettled.name, kJournalName, sizeof kJournalName);
    unsettled.error = damaged ? 0 : LastFileError();
    ReportUnsettled(report, unsettled, kFolderUntouched);
    return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalDamaged, unsettled.error);
  }
  const int64_t size = bytes.size;
  Unsettled unsettled;
  SetPhase(*transaction, kPhaseUndoingInterrupted);
  const int32_t settled = SettleJournal(*transaction, &unsettled);
  SetPhase(*transaction, kPhaseBeforeChanges);
  if (settled != 0) {
    ReportUnsettled(report, unsettled, unsettled.damaged ? kFolderUntouched : kFolderNotRestored);
    return ReportRunFailure(report, kUpdateNotUndone,
                            unsettled.damaged ? kDetailJournalDamaged : kDetailInterruptedRunNotUndone);
  }

  // A fresh journal: emptied first, so that a run that ends here leaves
  // nothing to settle.
  bytes.size = 0;
  if (AppendJournalMagic(&bytes) != 0) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  // Its name reaches the disk too, before the first change that it may undo.
  if ((size > 0 && TruncateExclusiveFile(transaction->journal, 0) != 0) || WriteJournalFrom(transaction, 0) != 0 ||
      SyncFolderOf(transaction->journalPath.get()) != 0) {
    const int32_t error = LastFileError();
    CloseJournal(transaction, true);  // nothing in it is needed any more
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalWriteFailed, error);
  }
  return kUpdateOk;
}

UpdateResult InspectUpdateFolder(const char* installDir, UpdateReport* report, bool* interrupted) {
  *interrupted = false;
  HeapText journalPath = JoinInstallPath(installDir, kJournalName);
  if (!journalPath) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  Unsettled unsettled;
  memcpy(unsettled.name, kJournalName, sizeof kJournalName);
  intptr_t reader = kNoExclusiveFile;
  const ExclusiveOpenResult opened = OpenHeldFileToRead(journalPath.get(), &reader);
  switch (opened) {
    case kExclusiveOpened:
      break;
    case kExclusiveMissing: {
      const char* folder = installDir != nullptr && installDir[0] != '\0' ? installDir : ".";
      if (!IsFolder(folder)) return ReportRunFailure(report, kUpdateTargetFailed, kDetailFolderMissing);
      if (CanWriteTo(folder)) return kUpdateOk;
      return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, LastFileError());
    }
    case kExclusiveFailed:
      return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, LastFileError());
    default: {
      UpdateTransaction transaction;
      transaction.installDir = installDir;
      transaction.journalPath = std::move(journalPath);
      return RefuseToBegin(transaction, opened, report);
    }
  }
  JournalBytes bytes;
  bool damaged = false;
  const bool readWhole = ReadJournalFile(reader, &bytes, &damaged) == 0;
  CloseExclusiveFile(reader, nullptr, false);
  const JournalCondition condition =
      readWhole ? ReadJournal(bytes.data.get(), bytes.size, nullptr, nullptr) : kJournalDamaged;
  if (condition == kJournalDamaged) {
    ReportUnsettled(report, unsettled, kFolderUntouched);
    return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalDamaged);
  }
  *interrupted = condition != kJournalEmpty;
  if (CanWriteTo(journalPath.get())) return kUpdateOk;
  unsettled.error = LastFileError();
  if (!*interrupted) return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, unsettled.error);
  ReportUnsettled(report, unsettled, kFolderUntouched);
  return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalNotWritable, unsettled.error);
}

CommandFailure JournalFileCommand(UpdateTransaction* transaction, const CommandHead& head, int32_t index,
                                  uint8_t state) {
  JournalRecord record;
  record.commandIndex = index;
  record.state = state;
  memcpy(record.backupName, head.backupName, sizeof record.backupName);
  memcpy(record.targetName, head.targetName, sizeof record.targetName);
  const uint32_t from = transaction->bytes.size;
  const UpdateResult written = WriteAppended(transaction, AppendUndoRecord(&transaction->bytes, record), from);
  if (written == kUpdateOutOfMemory) return FailCommand(written, kDetailOutOfMemory);
  if (written != kUpdateOk) return FailCommand(written, kDetailJournalWriteFailed, LastFileError());
  return CommandFailure();
}

UpdateResult CommitUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report) {
  const uint32_t from = transaction->bytes.size;
  const UpdateResult written = WriteAppended(transaction, AppendCommitRecord(&transaction->bytes), from);
  if (written != kUpdateOk) {
    const int32_t error = written == kUpdateTargetFailed ? LastFileError() : 0;
    RollBackUpdateTransaction(transaction, report);
    return ReportRunFailure(report, written,
                            written == kUpdateTargetFailed ? kDetailJournalWriteFailed : kDetailOutOfMemory, error);
  }
  if (transaction->progress != nullptr) transaction->progress->Final();
  // The run is final. A kept target that cannot be removed now keeps the
  // journal, and the next run removes it.
  Unsettled unsettled;
  CloseJournal(transaction, SettleJournal(*transaction, &unsettled) == 0);
  return kUpdateOk;
}

void RollBackUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report) {
  if (transaction->progress != nullptr && transaction->progress->phase() == kPhaseChanging) {
    SetPhase(*transaction, kPhaseUndoing);
  }
  Unsettled unsettled;
  const bool undone = SettleJournal(*transaction, &unsettled) == 0;
  CloseJournal(transaction, undone);
  if (undone && report != nullptr) report->folderState = kFolderAsBefore;
  if (!undone) ReportUnsettled(report, unsettled, kFolderNotRestored);
}
