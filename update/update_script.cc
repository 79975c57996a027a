#include "update/update_script.h"

#include <cstring>
#include <memory>

#include "book/book_file.h"
#include "stream/byte_stream.h"
#include "stream/heap_block.h"
#include "update/command_check.h"
#include "update/command_paths.h"
#include "update/file_system.h"
#include "update/run_plan.h"
#include "update/script_command.h"
#include "update/update_transaction.h"

namespace {

// One command's reports to the run's progress.
struct Progress {
  ProgressReporter* run;
  int32_t commandIndex;
  const char* targetName;

  bool Wanted() const { return run->Wanted(); }
  void Report(UpdateStep step, int32_t section = -1) const { run->Report(step, commandIndex, targetName, section); }
  void Add(uint64_t bytes) const { run->AddWork(bytes, commandIndex, targetName); }
  static void OnBookWork(void* context, const BookWork& work) {
    Progress& progress = *static_cast<Progress*>(context);
    if (work.section >= 0) {
      progress.Report(kStepSectionWritten, work.section);
    } else {
      progress.Add(work.bytes);
    }
  }
};

// A raw file's payload: a u32 length N and N bytes, copied to `target`.
// Fails with kDetailPayloadCutShort when N is more than the script holds,
// kDetailTargetWriteFailed on a short write, or out of memory.
CommandFailure CopyRawPayload(ByteStream* script, ByteStream* target) {
  uint32_t length = 0;
  if (ReadRawPayloadLength(script, &length) != kPayloadRead) {
    return FailCommand(kUpdateDamaged, kDetailPayloadCutShort);
  }
  HeapBlock content = AllocateBlock(length);
  if (!content) return FailCommand(kUpdateOutOfMemory, kDetailOutOfMemory);
  const int32_t count = static_cast<int32_t>(length);
  if (script->Read(content.get(), count) != count) return FailCommand(kUpdateDamaged, kDetailPayloadCutShort);
  if (target->Write(content.get(), count) != count) return FailCommand(kUpdateTargetFailed, kDetailTargetWriteFailed);
  return CommandFailure();
}

// Carries out one command whose names have been read and checked. Nothing is
// changed before its paths are checked and its undo record is on the disk; a
// failure leaves what the command did so far to the transaction's rollback.
CommandFailure RunFileCommand(ByteStream* script, UpdateTransaction* transaction, const PlannedCommand& command,
                              Progress& progress, int32_t threads) {
  const CommandPaths& paths = command.paths;
  const CommandKind kind = command.head.kind;
  // A target that holds the content already, with no backup: as the plan
  // found it.
  if (command.keepsTarget) {
    if (progress.Wanted()) progress.Add(command.work);
    return CommandFailure();
  }
  const HoldWait& wait = transaction->wait;
  FoundOnDisk found;
  const CommandFailure checked =
      CheckCommandPaths(transaction->installDir, command.head, command.index, paths, wait, &found);
  if (checked.result != kUpdateOk) return checked;
  const CommandFailure journaled = JournalFileCommand(transaction, command.head, command.index, found);
  const uint8_t state = found.state;
  if (journaled.result != kUpdateOk) return journaled;
  progress.Report(kStepCommandStarted);

  // The first run moves the target aside as the backup. A later one finds the
  // backup there and keeps it: it holds the file from before the first run.
  const bool replacesTarget = state == (kTargetExisted | kBackupExisted);
  const char* installDir = transaction->installDir;
  FileError error;
  if (state == kTargetExisted && RenameNoReplace(paths.target.get(), paths.backup.get(), wait, &error) != 0) {
    return FailFileCall(installDir, kUpdateTargetFailed, kDetailMoveAsideFailed, error);
  }
  progress.Report(kStepTargetMovedAside);

  std::unique_ptr<FileStream> source(OpenFileStreamWaiting(paths.backup.get(), kForReading, wait, &error));
  if (!source && kind != kRawFileCommand) {
    return FailFileCall(installDir, kUpdateBackupMissing, kDetailBackupDoesNotOpen, error);
  }
  // Made new: a file or a link that stands under the name is never written
  // through or emptied.
  std::unique_ptr<FileStream> temp(CreateFileStreamWaiting(paths.temporary.get(), wait, &error));
  if (!temp) return FailFileCall(installDir, kUpdateTargetFailed, kDetailTargetDoesNotOpen, error);

  CommandFailure failure;
  BookFileOptions bookOptions;
  bookOptions.threads = threads;
  if (progress.Wanted()) bookOptions.meter = WorkMeter{Progress::OnBookWork, &progress};
  if (kind == kSingleBookCommand) {
    const BookResult result = PatchSingleBook(script, source.get(), temp.get(), &bookOptions);
    if (result != kBookOk) failure = FailBookResult(result, -1);
  } else if (kind == kDividedBookCommand) {
    int32_t section = -1;
    const BookResult result = PatchDividedBook(script, source.get(), temp.get(), &section, &bookOptions);
    if (result != kBookOk) failure = FailBookResult(result, section);
  } else {
    failure = CopyRawPayload(script, temp.get());
    if (failure.result == kUpdateOk && progress.Wanted()) progress.Add(command.work);
  }
  source.reset();
  if (failure.result == kUpdateOk && (temp->Sync(&error) != 0 || temp->Close(&error) != 0)) {
    failure = FailFileCall(installDir, kUpdateTargetFailed, kDetailTargetWriteFailed, error);
  }
  temp.reset();
  if (failure.result != kUpdateOk) return failure;
  progress.Report(kStepContentWritten);

  // The target that the new content replaces is kept until the run is final.
  if (replacesTarget) {
    if (MoveAsideForReplacement(paths.target.get(), paths.kept.get(), wait, &error) != 0) {
      return FailFileCall(installDir, kUpdateTargetFailed, kDetailRenameFailed, error);
    }
    progress.Report(kStepTargetKept);
  }
  if (RenameNoReplace(paths.temporary.get(), paths.target.get(), wait, &error) != 0) {
    return FailFileCall(installDir, kUpdateTargetFailed, kDetailRenameFailed, error);
  }
  // The renames reach the disk before the next command, and before the commit
  // that makes them final.
  if (SyncCommandFolders(paths, &error) != 0) {
    return FailFileCall(installDir, kUpdateTargetFailed, kDetailTargetWriteFailed, error);
  }
  progress.Report(kStepTargetReplaced);
  return CommandFailure();
}

// The interpreter's loop: the plan's commands in order, up to the first that
// fails, then the damage that ends the plan, if any.
UpdateResult RunCommands(ByteStream* script, const RunPlan& plan, UpdateTransaction* transaction, UpdateReport* report,
                         const UpdateOptions* options, ProgressReporter* run) {
  const int32_t threads = options != nullptr ? options->threads : 0;
  for (int32_t i = 0; i <= plan.count; ++i) {
    const bool planned = i < plan.count;
    if (!planned && plan.end == kPlanEndsCleanly) return kUpdateOk;
    const CommandHead& head = planned ? plan.commands[i].head : plan.endHead;
    CommandFailure failure;
    if (planned) {
      const PlannedCommand& command = plan.commands[i];
      script->Seek(static_cast<int32_t>(command.payloadOffset), kSeekFromStart);
      Progress progress{run, i, head.targetName};
      failure = RunFileCommand(script, transaction, command, progress, threads);
    } else {
      failure = FailCommandHead(plan.endResult, head);
    }
    if (options != nullptr && options->onCommand != nullptr) {
      const UpdateCommandInfo info{i, head.kind, head.backupName, head.targetName, failure.result};
      options->onCommand(options->context, &info);
    }
    if (failure.result != kUpdateOk) {
      ReportCommandFailure(report, i, head.kind, head.backupName, head.targetName, failure);
      return failure.result;
    }
  }
  return kUpdateOk;
}

// The run's wait for files that another program holds, told to the caller's
// hooks by the names the package gives them.
struct HeldFiles {
  const char* installDir;
  const UpdateOptions* options;
  ProgressReporter* run;

  HoldWait Wait() {
    HoldWait wait;
    if (options == nullptr) return wait;
    wait.boundMilliseconds = options->holdWaitMilliseconds;
    wait.onHoldStarted = OnHoldStarted;
    wait.onHoldEnded = OnHoldEnded;
    if (options->onHeld != nullptr) wait.onStillHeld = OnStillHeld;
    wait.context = this;
    return wait;
  }
  static void OnHoldStarted(void* context, const char* path) {
    const HeldFiles& held = *static_cast<const HeldFiles*>(context);
    if (!held.run->Wanted()) return;
    char name[kReportNameSize];
    RelativeToFolder(held.installDir, path, name);
    held.run->Report(kStepWaitingForFile, -1, name);
  }
  static void OnHoldEnded(void* context, const char* path, HoldEnd end, const char* holder) {
    const HeldFiles& held = *static_cast<const HeldFiles*>(context);
    if (!held.run->Wanted()) return;
    char name[kReportNameSize];
    RelativeToFolder(held.installDir, path, name);
    held.run->ReportWaitEnded(name, end, holder);
  }
  static bool OnStillHeld(void* context, const char* path, const char* holder) {
    const HeldFiles& held = *static_cast<const HeldFiles*>(context);
    char name[kReportNameSize];
    RelativeToFolder(held.installDir, path, name);
    return held.options->onHeld(held.options->context, name, holder, held.run->phase());
  }
};

}  // namespace

UpdateResult ApplyUpdateScript(const uint8_t* script, uint32_t length, const char* installDir, UpdateReport* report,
                               const UpdateOptions* options) {
  ProgressReporter run(options != nullptr ? options->onProgress : nullptr,
                       options != nullptr ? options->context : nullptr);
  HeldFiles held{installDir, options, &run};
  UpdateTransaction transaction;
  const UpdateResult begun = BeginUpdateTransaction(&transaction, installDir, held.Wait(), &run, report);
  if (begun != kUpdateOk) return begun;
  RunPlan plan;
  if (ReadRunPlan(script, length, installDir, &plan) != 0) {
    RollBackUpdateTransaction(&transaction, report);
    return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  }
  // Names and paths that the run could not carry out or undo are refused
  // before it changes anything.
  const UpdateResult checked = CheckCommandsBeforeRun(plan, installDir, transaction.wait, report);
  if (checked != kUpdateOk) {
    RollBackUpdateTransaction(&transaction, report);
    return checked;
  }
  // What each command will find, decided once: the run follows it.
  WeighRunPlan(&plan);
  if (run.Wanted()) {
    MeasureRunPlanWork(&plan);
    run.SetTotal(plan.totalWork);
  }
  MemoryStream stream;
  stream.AttachForReading(script, length);
  const UpdateResult result = RunCommands(&stream, plan, &transaction, report, options, &run);
  if (result == kUpdateOk) return CommitUpdateTransaction(&transaction, report);
  RollBackUpdateTransaction(&transaction, report);
  return result;
}
