#include "update/update_transaction.h"

#include <cstring>

namespace {

// A journal holds a record of at most about 520 bytes per file command; a
// bigger file under its name is not one.
constexpr int64_t kLargestJournal = 64 << 20;

void Report(const UpdateTransaction& transaction, int32_t step, int32_t commandIndex, int32_t percent) {
  const UpdateOptions* options = transaction.options;
  if (options == nullptr || options->onProgress == nullptr) return;
  const UpdateProgress progress{commandIndex, step, -1, nullptr, percent};
  options->onProgress(options->context, &progress);
}

// Why a journal's commands could not be settled.
struct Unsettled {
  bool damaged = false;              // the journal is no journal
  char name[kJournalNameSize] = {};  // the target (or the journal) left as it is
  int32_t error = 0;
};

// Says in the report what a journal that could not be settled left.
void ReportUnsettled(UpdateReport* report, const Unsettled& unsettled) {
  if (report == nullptr) return;
  report->folderState = kFolderNotRestored;
  CopyReportName(report->unrestoredName, unsettled.name);
  report->unrestoredError = unsettled.error;
}

// Puts one command's files back as the record says they were: the new content
// beside the target goes, and the target gets back what it held, from the
// backup (the command renamed it there), from the kept name (the backup
// existed already) or by going (there was none). Each step looks at what is
// there first, so that undoing a command again, after a run that stopped
// half-way through undoing it, does the same.
int32_t UndoCommand(const char* installDir, const JournalRecord& record, int32_t* error) {
  HeapText backup = JoinInstallPath(installDir, record.backupName);
  HeapText target = JoinInstallPath(installDir, record.targetName);
  HeapText temp = target ? AppendSuffix(target.get(), kTemporarySuffix) : HeapText();
  HeapText kept = target ? KeptTargetPath(target.get(), record.commandIndex) : HeapText();
  *error = 0;
  if (!backup || !target || !temp || !kept) return -1;
  int32_t result = RemoveIfPresent(temp.get());
  if (result == 0) {
    if ((record.state & kTargetExisted) == 0) {
      result = RemoveIfPresent(target.get());
    } else {
      const char* previous = (record.state & kBackupExisted) == 0 ? backup.get() : kept.get();
      if (PathExists(previous)) result = ReplaceFileWith(previous, target.get());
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
      HeapText target = JoinInstallPath(transaction.installDir, record.targetName);
      HeapText kept = target ? KeptTargetPath(target.get(), record.commandIndex) : HeapText();
      if (!kept) return -1;
      if (RemoveIfPresent(kept.get()) != 0) {
        unsettled->error = LastFileError();
        return -1;
      }
    } else {
      if (UndoCommand(transaction.installDir, record, &unsettled->error) != 0) return -1;
      Report(transaction, kStepCommandUndone, record.commandIndex, transaction.percent);
    }
  }
  return 0;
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

UpdateResult BeginUpdateTransaction(UpdateTransaction* transaction, const char* installDir,
                                    const UpdateOptions* options, UpdateReport* report) {
  transaction->installDir = installDir;
  transaction->options = options;
  transaction->journalPath = JoinInstallPath(installDir, kJournalName);
  if (!transaction->journalPath) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  switch (OpenExclusiveFile(transaction->journalPath.get(), &transaction->journal)) {
    case kExclusiveOpened:
      break;
    case kExclusiveBusy:
      return ReportRunFailure(report, kUpdateBusy, kDetailBusy);
    default: {
      const int32_t error = LastFileError();
      const bool folderMissing = installDir != nullptr && installDir[0] != '\0' && !IsFolder(installDir);
      return ReportRunFailure(report, kUpdateTargetFailed,
                              folderMissing ? kDetailFolderMissing : kDetailJournalDoesNotOpen, error);
    }
  }

  // What an earlier run left: read whole, then undone or finished.
  const int64_t size = ExclusiveFileSize(transaction->journal);
  if (size < 0 || size > kLargestJournal) {
    return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalDamaged, size < 0 ? LastFileError() : 0);
  }
  JournalBytes& bytes = transaction->bytes;
  bytes.data = AllocateBlock(static_cast<size_t>(size));
  if (!bytes.data) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  bytes.capacity = static_cast<uint32_t>(size ? size : 1);
  bytes.size = static_cast<uint32_t>(size);
  if (size > 0 && ReadExclusiveFile(transaction->journal, 0, bytes.data.get(), bytes.size) != 0) {
    return ReportRunFailure(report, kUpdateNotUndone, kDetailJournalDamaged, LastFileError());
  }
  Unsettled unsettled;
  if (SettleJournal(*transaction, &unsettled) != 0) {
    ReportUnsettled(report, unsettled);
    return ReportRunFailure(report, kUpdateNotUndone,
                            unsettled.damaged ? kDetailJournalDamaged : kDetailInterruptedRunNotUndone);
  }

  // A fresh journal: emptied first, so that a run that ends here leaves
  // nothing to settle.
  bytes.size = 0;
  if (AppendJournalMagic(&bytes) != 0) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  if ((size > 0 && TruncateExclusiveFile(transaction->journal, 0) != 0) || WriteJournalFrom(transaction, 0) != 0) {
    const int32_t error = LastFileError();
    CloseJournal(transaction, true);  // nothing in it is needed any more
    return ReportRunFailure(report, kUpdateTargetFailed, kDetailJournalWriteFailed, error);
  }
  return kUpdateOk;
}

UpdateResult JournalFileCommand(UpdateTransaction* transaction, JournalRecord* record, const char* backupPath,
                                const char* targetPath) {
  record->state = static_cast<uint8_t>((PathExists(targetPath) ? kTargetExisted : 0) |
                                       (PathExists(backupPath) ? kBackupExisted : 0));
  const uint32_t from = transaction->bytes.size;
  return WriteAppended(transaction, AppendUndoRecord(&transaction->bytes, *record), from);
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
  Report(*transaction, kStepCommitted, -1, 100);
  // The run is final. A kept target that cannot be removed now keeps the
  // journal, and the next run removes it.
  Unsettled unsettled;
  CloseJournal(transaction, SettleJournal(*transaction, &unsettled) == 0);
  return kUpdateOk;
}

void RollBackUpdateTransaction(UpdateTransaction* transaction, UpdateReport* report) {
  Unsettled unsettled;
  const bool undone = SettleJournal(*transaction, &unsettled) == 0;
  CloseJournal(transaction, undone);
  if (undone && report != nullptr) report->folderState = kFolderAsBefore;
  if (!undone) ReportUnsettled(report, unsettled);
}
