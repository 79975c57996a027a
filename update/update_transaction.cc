#include "update/update_transaction.h"

#include <cstring>

#include "update/command_check.h"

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

// The paths of the command that `record` journals. 0, or -1 when memory runs
// out.
int32_t RecordPaths(const UpdateTransaction& transaction, const JournalRecord& record, CommandPaths* paths) {
  return MakeCommandPaths(transaction.installDir, record.backupName, record.targetName, record.commandIndex, paths);
}

// Why a journal's commands could not be settled.
struct Unsettled {
  bool damaged = false;            // the journal is no journal
  char name[kNameFieldSize] = {};  // the target (or the journal) left as it is
  FileError error;                 // the call that could not do it, and the holder where a wait gave up
};

// An Unsettled that names the journal itself.
Unsettled JournalUnsettled(int32_t code = 0) {
  Unsettled unsettled;
  memcpy(unsettled.name, kJournalName, sizeof kJournalName);
  unsettled.error.code = code;
  return unsettled;
}

// Says in the report what a journal that could not be settled left: a change
// that could not be undone (kFolderNotRestored), or a journal that this run
// left as it found it (kFolderUntouched).
void ReportUnsettled(UpdateReport* report, const Unsettled& unsettled, UpdateFolderState state) {
  if (report == nullptr) return;
  report->folderState = state;
  CopyReportName(report->unrestoredName, unsettled.name);
  report->unrestoredError = unsettled.error.code;
  CopyReportName(report->unrestoredHolderName, unsettled.error.holder);
}

// Puts one command's files back as the record says they were: the new content
// beside the target goes, and the target gets back what it held, from the
// backup (the command renamed it there), from the kept name (the backup
// existed already) or by going (there was none). Each step looks at what is
// there first, so that undoing a command again, after a run that stopped
// half-way through undoing it, does the same. A name that cannot exist counts
// as absent; a name the system cannot tell about stops the undo.
int32_t UndoCommand(const UpdateTransaction& transaction, const JournalRecord& record, FileError* error) {
  CommandPaths paths;
  if (RecordPaths(transaction, record, &paths) != 0) {
    return -1;
  }
  const HoldWait& wait = transaction.wait;
  const bool replaced = record.state == (kTargetExisted | kBackupExisted);
  // A move aside that stopped half-way leaves the target under the kept name
  // too: that name goes, and the target stands as it was.
  if (replaced && AreLinksOfOneFile(paths.kept.get(), paths.target.get()) &&
      RemoveIfPresent(paths.kept.get(), wait, error) != 0) {
    return -1;
  }
  if (replaced) {
    // New content still beside a target that stands: the target was never
    // moved aside, and whatever stands under the kept name is not the run's.
    // (Unless the two are one file: the new content's rename into place
    // stopped half-way, after the target was moved aside.)
    const PathKind temporary = ProbePath(paths.temporary.get(), error);
    const PathKind target = temporary == kPathUnknown ? kPathUnknown : ProbePath(paths.target.get(), error);
    if (target == kPathUnknown) return -1;
    if (temporary != kPathAbsent && target != kPathAbsent &&
        !AreLinksOfOneFile(paths.temporary.get(), paths.target.get())) {
      return RemoveIfPresent(paths.temporary.get(), wait, error);
    }
  }
  if (RemoveIfPresent(paths.temporary.get(), wait, error) != 0) return -1;
  if ((record.state & kTargetExisted) == 0) return RemoveIfPresent(paths.target.get(), wait, error);
  const char* previous = replaced ? paths.kept.get() : paths.backup.get();
  const PathKind kind = ProbePath(previous, error);
  if (kind == kPathUnknown) return -1;
  return kind == kPathAbsent ? 0 : ReplaceFileWith(previous, paths.target.get(), wait, error);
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
      if (RecordPaths(transaction, record, &paths) != 0 ||
          RemoveIfPresent(paths.kept.get(), transaction.wait, &unsettled->error) != 0) {
        return -1;
      }
    } else {
      if (UndoCommand(transaction, record, &unsettled->error) != 0) return -1;
      ReportUndone(transaction, record.commandIndex);
    }
  }
  // What was moved back or deleted reaches the disk before the journal that
  // says how is emptied or deleted.
  for (uint32_t i = count; i-- > 0;) {
    DecodeUndoRecord(data, offsets[i], &record);
    CommandPaths paths;
    if (RecordPaths(transaction, record, &paths) != 0 || SyncCommandFolders(paths, &unsettled->error) != 0) {
      memcpy(unsettled->name, record.targetName, sizeof unsettled->name);
      return -1;
    }
  }
  return 0;
}

// Reads the whole journal that `handle` holds into `bytes`. 0, or -1 with
// `*damaged` set when it is too big to be a journal.
int32_t ReadJournalFile(intptr_t handle, JournalBytes* bytes, bool* damaged, FileError* error) {
  const int64_t size = ExclusiveFileSize(handle, error);
  *damaged = size > kLargestJournal;
  if (size < 0 || *damaged) return -1;
  bytes->data = AllocateBlock(static_cast<size_t>(size));
  if (!bytes->data) return -1;
  bytes->capacity = static_cast<uint32_t>(size ? size : 1);
  bytes->size = static_cast<uint32_t>(size);
  return size > 0 ? ReadExclusiveFile(handle, 0, bytes->data.get(), bytes->size, error) : 0;
}

// What the journal opened for reading by `reader` says, which is then closed:
// its condition, kJournalDamaged also when it cannot be read whole.
JournalCondition ClassifyHeldJournal(intptr_t reader) {
  JournalBytes bytes;
  bool damaged = false;
  const bool readWhole = ReadJournalFile(reader, &bytes, &damaged, nullptr) == 0;
  CloseExclusiveFile(reader, nullptr, false, HoldWait());
  return readWhole ? ReadJournal(bytes.data.get(), bytes.size, nullptr, nullptr) : kJournalDamaged;
}

UpdateResult ReportBusy(UpdateReport* report) {
  if (report != nullptr) report->folderState = kFolderHeldByAnotherRun;
  return ReportRunFailure(report, kUpdateBusy, kDetailBusy);
}

// The journal's name holds what no run may hold: another run holds it, or
// something else than a file stands there (never taken on trust). The
// failure of a run that changes nothing; kUpdateOk for any other `opened`.
UpdateResult RefuseUnholdable(ExclusiveOpenResult opened, UpdateReport* report) {
  if (opened == kExclusiveBusy) return ReportBusy(report);
  if (opened != kExclusiveIsLink && opened != kExclusiveNotAFile) return kUpdateOk;
  ReportUnsettled(report, JournalUnsettled(), kFolderUntouched);
  return ReportRunFailure(report, kUpdateNotUndone,
                          opened == kExclusiveIsLink ? kDetailJournalIsLink : kDetailJournalNotAFile);
}

// A journal that is no journal, as the failure of a run that changes nothing
// (`code`: the call that could not read it, 0 where its bytes are no
// journal's).
UpdateResult RefuseDamagedJournal(UpdateReport* report, int32_t code = 0) {
  ReportUnsettled(report, JournalUnsettled(code), kFolderUntouched);
  return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalDamaged, code);
}

// The journal's name, which this run may not open for writing (`error`), as
// the failure of a run that changes nothing, by what reading it finds
// (`read`; where it opened, what it holds: `condition`): nothing there, or a
// journal without records, is a journal that cannot be made; bytes that are
// no journal are no journal whoever may write them; anything else, records or
// a file that cannot be read, may hold an interrupted run, whose changes then
// stay in the folder.
UpdateResult RefuseUnwritableJournal(ExclusiveOpenResult read, JournalCondition condition, const FileError& error,
                                     UpdateReport* report) {
  if (read == kExclusiveBusy || read == kExclusiveIsLink || read == kExclusiveNotAFile) {
    return RefuseUnholdable(read, report);
  }
  if (read == kExclusiveMissing || (read == kExclusiveOpened && condition == kJournalEmpty)) {
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalDoesNotOpen, error.code);
  }
  if (read == kExclusiveOpened && condition == kJournalDamaged) return RefuseDamagedJournal(report);
  ReportUnsettled(report, JournalUnsettled(error.code), kFolderUntouched);
  return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalNotWritable, error.code);
}

// Why the journal could not be held (`opened`, `error`), as the failure of a
// run that changed nothing.
UpdateResult RefuseToBegin(const UpdateTransaction& transaction, ExclusiveOpenResult opened, const FileError& error,
                           UpdateReport* report) {
  if (opened != kExclusiveFailed) return RefuseUnholdable(opened, report);
  const char* installDir = transaction.installDir;
  if (installDir != nullptr && installDir[0] != '\0' && !IsFolder(installDir)) {
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailFolderMissing, error.code);
  }
  intptr_t reader = kNoExclusiveFile;
  const ExclusiveOpenResult read = OpenHeldFileToRead(transaction.journalPath.get(), &reader, nullptr);
  const JournalCondition condition = read == kExclusiveOpened ? ClassifyHeldJournal(reader) : kJournalEmpty;
  return RefuseUnwritableJournal(read, condition, error, report);
}

// Ends the hold on the journal; with `remove`, the journal goes too.
void CloseJournal(UpdateTransaction* transaction, bool remove) {
  if (transaction->journal == kNoExclusiveFile) return;
  CloseExclusiveFile(transaction->journal, transaction->journalPath.get(), remove, transaction->wait);
  transaction->journal = kNoExclusiveFile;
}

// Writes the bytes of the journal in memory from `from` on to the file.
int32_t WriteJournalFrom(UpdateTransaction* transaction, uint32_t from, FileError* error) {
  return WriteExclusiveFile(transaction->journal, from, transaction->bytes.data.get() + from,
                            transaction->bytes.size - from, error);
}

// Puts what was appended to the journal in memory since `from` (`appended`:
// the append's result) on the disk; on failure the journal in memory is as
// before, as the file's new bytes do not count.
UpdateResult WriteAppended(UpdateTransaction* transaction, int32_t appended, uint32_t from, FileError* error) {
  if (appended != 0) return kUpdateOutOfMemory;
  if (WriteJournalFrom(transaction, from, error) != 0) {
    transaction->bytes.size = from;
    return kUpdateTargetFailed;
  }
  return kUpdateOk;
}

}  // namespace

UpdateTransaction::~UpdateTransaction() { CloseJournal(this, false); }

UpdateResult BeginUpdateTransaction(UpdateTransaction* transaction, const char* installDir, const HoldWait& wait,
                                    ProgressReporter* progress, UpdateReport* report) {
  transaction->installDir = installDir;
  transaction->wait = wait;
  transaction->progress = progress;
  transaction->journalPath = JoinInstallPath(installDir, kJournalName);
  if (!transaction->journalPath) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  FileError error;
  const ExclusiveOpenResult opened = OpenExclusiveFile(transaction->journalPath.get(), &transaction->journal, &error);
  if (opened != kExclusiveOpened) return RefuseToBegin(*transaction, opened, error, report);

  // What an earlier run left: read whole, then undone or finished.
  JournalBytes& bytes = transaction->bytes;
  bool damaged = false;
  if (ReadJournalFile(transaction->journal, &bytes, &damaged, &error) != 0) {
    if (!damaged && !bytes.data) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
    return RefuseDamagedJournal(report, damaged ? 0 : error.code);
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
  if ((size > 0 && TruncateExclusiveFile(transaction->journal, 0, &error) != 0) ||
      WriteJournalFrom(transaction, 0, &error) != 0 || SyncFolderOf(transaction->journalPath.get(), &error) != 0) {
    CloseJournal(transaction, true);  // nothing in it is needed any more
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalWriteFailed, error.code);
  }
  return kUpdateOk;
}

UpdateResult InspectUpdateFolder(const char* installDir, UpdateReport* report, bool* interrupted) {
  *interrupted = false;
  HeapText journalPath = JoinInstallPath(installDir, kJournalName);
  if (!journalPath) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  FileError error;
  intptr_t reader = kNoExclusiveFile;
  const ExclusiveOpenResult opened = OpenHeldFileToRead(journalPath.get(), &reader, &error);
  if (opened == kExclusiveMissing) {
    const char* folder = installDir != nullptr && installDir[0] != '\0' ? installDir : ".";
    if (!IsFolder(folder)) return ReportRunFailure(report, kUpdateTargetFailed, kDetailFolderMissing);
    if (CanWriteTo(folder, &error)) return kUpdateOk;
    return RefuseUnwritableJournal(opened, kJournalEmpty, error, report);
  }
  const JournalCondition condition = opened == kExclusiveOpened ? ClassifyHeldJournal(reader) : kJournalEmpty;
  if (opened == kExclusiveOpened && CanWriteTo(journalPath.get(), &error)) {
    if (condition == kJournalDamaged) return RefuseDamagedJournal(report);
    *interrupted = condition != kJournalEmpty;
    return kUpdateOk;
  }
  return RefuseUnwritableJournal(opened, condition, error, report);
}

CommandFailure JournalFileCommand(UpdateTransaction* transaction, const CommandHead& head, int32_t index,
                                  const FoundOnDisk& found) {
  JournalRecord record;
  record.commandIndex = index;
  record.state = found.state;
  memcpy(record.backupName, head.backupName, sizeof record.backupName);
  memcpy(record.targetName, found.targetName, sizeof record.targetName);
  const uint32_t from = transaction->bytes.size;
  FileError error;
  const UpdateResult written = WriteAppended(transaction, AppendUndoRecord(&transaction->bytes, record), from, &error);
  if (written == kUpdateOutOfMemory) return FailCommand(written, kDetailOutOfMemory);
  if (written != kUpdateOk) return FailCommand(written, kDetailJournalWriteFailed, error.code);
  return CommandFailure();
}

UpdateResult CommitUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report) {
  const uint32_t from = transaction->bytes.size;
  FileError error;
  const UpdateResult written = WriteAppended(transaction, AppendCommitRecord(&transaction->bytes), from, &error);
  if (written != kUpdateOk) {
    RollBackUpdateTransaction(transaction, report);
    return ReportRunFailure(report, written,
                            written == kUpdateTargetFailed ? kDetailJournalWriteFailed : kDetailOutOfMemory,
                            written == kUpdateTargetFailed ? error.code : 0);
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
