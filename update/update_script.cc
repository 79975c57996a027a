#include "update/update_script.h"

#include <cstring>
#include <memory>

#include "book/book_file.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/heap_block.h"
#include "update/file_system.h"
#include "update/script_command.h"
#include "update/script_work.h"
#include "update/sjis_path.h"
#include "update/update_transaction.h"

namespace {

struct Command : CommandHead {
  int32_t index = 0;
};

// What went wrong with one command, before it reaches the report.
struct Failure {
  UpdateResult result = kUpdateOk;
  int32_t detail = kDetailNone;
  int32_t bookResult = 0;
  int32_t section = -1;
  int32_t systemError = 0;
};

Failure Fail(UpdateResult result, int32_t detail, int32_t systemError = 0) {
  Failure failure;
  failure.result = result;
  failure.detail = detail;
  failure.systemError = systemError;
  return failure;
}

Failure FromBookResult(int32_t bookResult, int32_t section) {
  Failure failure;
  switch (bookResult) {
    case kBookWriteFailed:
      failure = Fail(kUpdateTargetFailed, kDetailTargetWriteFailed);
      break;
    case kBookOutOfMemory:
      failure = Fail(kUpdateOutOfMemory, kDetailOutOfMemory);
      break;
    case kBookBadSectionTable:
      failure = Fail(kUpdateDamaged, kDetailSectionTableDamaged);
      break;
    default:
      failure = Fail(kUpdateDamaged, kDetailBookBlock);
      break;
  }
  failure.bookResult = bookResult;
  failure.section = section;
  return failure;
}

// A head that could not be taken, as the command's failure.
Failure FromHeadResult(HeadResult result) {
  switch (result) {
    case kHeadNameCutShort:
      return Fail(kUpdateDamaged, kDetailNameCutShort);
    case kHeadNameNotTerminated:
      return Fail(kUpdateDamaged, kDetailNameNotTerminated);
    default:
      return Fail(kUpdateUnsafeName, kDetailUnsafeName);
  }
}

// The work of a whole run: bytes done of the total measured before it began.
struct RunWork {
  uint64_t done = 0;
  uint64_t total = 0;
  int32_t percent = 0;
};

// One command's reports to the run's progress hook.
struct Progress {
  const UpdateOptions* options;
  int32_t commandIndex;
  const char* targetName;
  RunWork* work;

  bool Wanted() const { return options != nullptr && options->onProgress != nullptr; }
  void Report(int32_t step, int32_t section = -1) const {
    if (!Wanted()) return;
    const UpdateProgress progress{commandIndex, step, section, targetName, work->percent};
    options->onProgress(options->context, &progress);
  }
  // `bytes` more of the run's work done: reported when the share grows. The
  // share stays below 100 until the run is final, also where the measure fell
  // short of the work.
  void Add(uint64_t bytes) const {
    work->done += bytes;
    const int32_t percent =
        work->total == 0 ? 0 : static_cast<int32_t>(work->done >= work->total ? 99 : work->done * 100 / work->total);
    if (percent <= work->percent) return;
    work->percent = percent;
    Report(kStepWorkDone);
  }
  static void OnSection(void* context, int32_t section) {
    static_cast<const Progress*>(context)->Report(kStepSectionWritten, section);
  }
  static void OnBytes(void* context, uint64_t bytes) { static_cast<const Progress*>(context)->Add(bytes); }
};

// Carries out one command whose names have been read and checked. Nothing is
// changed before its undo record is on the disk; a failure leaves what the
// command did so far to the transaction's rollback.
Failure RunFileCommand(ByteStream* script, UpdateTransaction* transaction, const Command& command,
                       const Progress& progress) {
  const char* installDir = transaction->installDir;
  HeapText backupPath = JoinInstallPath(installDir, command.backupName);
  HeapText targetPath = JoinInstallPath(installDir, command.targetName);
  HeapText tempPath = targetPath ? AppendSuffix(targetPath.get(), kTemporarySuffix) : HeapText();
  if (!backupPath || !targetPath || !tempPath) return Fail(kUpdateOutOfMemory, kDetailOutOfMemory);
  // A folder would be moved aside as a whole, and nothing could put it back
  // once a file stands in its place.
  if (IsFolder(targetPath.get())) return Fail(kUpdateTargetFailed, kDetailTargetIsFolder);

  JournalRecord record;
  record.commandIndex = command.index;
  memcpy(record.backupName, command.backupName, sizeof record.backupName);
  memcpy(record.targetName, command.targetName, sizeof record.targetName);
  const UpdateResult journaled = JournalFileCommand(transaction, &record, backupPath.get(), targetPath.get());
  if (journaled == kUpdateOutOfMemory) return Fail(journaled, kDetailOutOfMemory);
  if (journaled != kUpdateOk) return Fail(journaled, kDetailJournalWriteFailed, LastFileError());
  progress.Report(kStepCommandStarted);

  // The first run moves the target aside as the backup. A later one finds the
  // backup there and keeps it: it holds the file from before the first run.
  const bool replacesTarget = record.state == (kTargetExisted | kBackupExisted);
  if (record.state == kTargetExisted && RenameNoReplace(targetPath.get(), backupPath.get()) != 0) {
    return Fail(kUpdateTargetFailed, kDetailMoveAsideFailed, LastFileError());
  }
  progress.Report(kStepTargetMovedAside);

  std::unique_ptr<FileStream> source(OpenFileStream(backupPath.get(), 1));
  if (!source && command.kind != kRawFileCommand)
    return Fail(kUpdateBackupMissing, kDetailBackupDoesNotOpen, OpenFileError());
  std::unique_ptr<FileStream> temp(OpenFileStream(tempPath.get(), 0));
  if (!temp) return Fail(kUpdateTargetFailed, kDetailTargetDoesNotOpen, OpenFileError());

  Failure failure;
  BookFileOptions bookOptions;
  bookOptions.threads = progress.options != nullptr ? progress.options->threads : 0;
  bookOptions.onSection = Progress::OnSection;
  bookOptions.context = const_cast<Progress*>(&progress);
  if (progress.Wanted()) bookOptions.meter = WorkMeter{Progress::OnBytes, const_cast<Progress*>(&progress)};
  if (command.kind == kSingleBookCommand) {
    const int32_t result = PatchSingleBook(script, source.get(), temp.get(), &bookOptions);
    if (result != kBookOk) failure = FromBookResult(result, -1);
  } else if (command.kind == kDividedBookCommand) {
    int32_t section = -1;
    const int32_t result = PatchDividedBook(script, source.get(), temp.get(), &section, &bookOptions);
    if (result != kBookOk) failure = FromBookResult(result, section);
  } else {
    const int32_t start = script->Tell();
    const UpdateResult result = CopyRawPayload(script, source.get(), temp.get());
    if (result == kUpdateOk && progress.Wanted()) progress.Add(static_cast<uint32_t>(script->Tell() - start - 4));
    if (result == kUpdateDamaged) failure = Fail(result, kDetailPayloadCutShort);
    if (result == kUpdateTargetFailed) failure = Fail(result, kDetailTargetWriteFailed);
    if (result == kUpdateOutOfMemory) failure = Fail(result, kDetailOutOfMemory);
  }
  source.reset();
  if (failure.result == kUpdateOk && (temp->Sync() != 0 || temp->Close() != 0)) {
    failure = Fail(kUpdateTargetFailed, kDetailTargetWriteFailed, OpenFileError());
  }
  temp.reset();
  if (failure.result != kUpdateOk) return failure;
  progress.Report(kStepContentWritten);

  // The target that the new content replaces is kept until the run is final.
  if (replacesTarget) {
    HeapText keptPath = KeptTargetPath(targetPath.get(), command.index);
    if (!keptPath) return Fail(kUpdateOutOfMemory, kDetailOutOfMemory);
    if (MoveAsideForReplacement(targetPath.get(), keptPath.get()) != 0) {
      return Fail(kUpdateTargetFailed, kDetailRenameFailed, LastFileError());
    }
    progress.Report(kStepTargetKept);
  }
  if (RenameNoReplace(tempPath.get(), targetPath.get()) != 0) {
    return Fail(kUpdateTargetFailed, kDetailRenameFailed, LastFileError());
  }
  progress.Report(kStepTargetReplaced);
  return Failure();
}

void FillReport(UpdateReport* report, const Command& command, const Failure& failure) {
  if (report == nullptr) return;
  report->result = failure.result;
  report->detail = failure.detail;
  report->commandIndex = command.index;
  report->kind = command.kind;
  report->bookResult = failure.bookResult;
  report->section = failure.section;
  report->systemError = failure.systemError;
  CopyReportName(report->backupName, command.backupName);
  CopyReportName(report->targetName, command.targetName);
}

// The interpreter's loop: commands up to the end of the script or the first
// that fails.
UpdateResult RunCommands(ByteStream* script, UpdateTransaction* transaction, UpdateReport* report,
                         const UpdateOptions* options, RunWork* work) {
  if (script->IsEof() != 0) return kUpdateOk;
  for (int32_t index = 0;; ++index) {
    Command command;
    command.index = index;
    const HeadResult head = ReadCommandHead(script, &command);
    if (head == kHeadEndsScript) return kUpdateOk;
    Failure failure = head == kHeadRead ? Failure() : FromHeadResult(head);
    if (failure.result == kUpdateOk) {
      const Progress progress{options, index, command.targetName, work};
      failure = RunFileCommand(script, transaction, command, progress);
    }
    if (options != nullptr && options->onCommand != nullptr) {
      const UpdateCommandInfo info{index, command.kind, command.backupName, command.targetName, failure.result};
      options->onCommand(options->context, &info);
    }
    if (failure.result != kUpdateOk) {
      FillReport(report, command, failure);
      return failure.result;
    }
    if (script->IsEof() != 0) return kUpdateOk;
  }
}

}  // namespace

UpdateResult CopyRawPayload(ByteStream* script, ByteStream* /*source*/, ByteStream* target) {
  uint32_t length = 0;
  if (ReadRawPayloadLength(script, &length) != kPayloadRead) return kUpdateDamaged;
  HeapBlock content = AllocateBlock(length);
  if (!content) return kUpdateOutOfMemory;
  const int32_t count = static_cast<int32_t>(length);
  if (script->Read(content.get(), count) != count) return kUpdateDamaged;
  if (target->Write(content.get(), count) != count) return kUpdateTargetFailed;
  return kUpdateOk;
}

UpdateResult RunScriptCommands(ByteStream* script, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options) {
  UpdateTransaction transaction;
  const UpdateResult begun = BeginUpdateTransaction(&transaction, installDir, options, report);
  if (begun != kUpdateOk) return begun;
  RunWork work;
  if (options != nullptr && options->onProgress != nullptr) work.total = MeasureScriptWork(script, installDir);
  const UpdateResult result = RunCommands(script, &transaction, report, options, &work);
  if (result == kUpdateOk) return CommitUpdateTransaction(&transaction, report);
  transaction.percent = work.percent;
  RollBackUpdateTransaction(&transaction, report);
  return result;
}

UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options) {
  std::unique_ptr<MemoryStream> stream(OpenMemoryStream(script, length, 1));
  if (!stream) return ReportRunFailure(report, kUpdateBackupMissing, kDetailOutOfMemory);
  return RunScriptCommands(stream.get(), installDir, report, options);
}

UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir) {
  return ApplyUpdateScript(script, length, installDir, nullptr, nullptr);
}
