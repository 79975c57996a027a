// The progress of a run: the moments that a progress display (or a test that
// interrupts runs) can follow, and the share of the run's work done.
#pragma once

#include <cstdint>

#include "update/hold_wait.h"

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
  // Another program holds a file that the run must move or open (on
  // Windows): the run waits for it (targetName names it, relative to the
  // folder) before it goes on.
  kStepWaitingForFile,
  // That wait is over (targetName names the same file): waitEnd says whether
  // the file came free or the run gave up on it, holderName which program
  // held it. Every kStepWaitingForFile is followed by one, before any other
  // step.
  kStepWaitEnded,
};

// Where a run stands, which decides what stopping it leaves. Every report of
// the run carries it, and so does the question about a held file.
enum UpdatePhase : int32_t {
  // No command has changed anything yet: stopping changes nothing. (An
  // interrupted run settled at the start has been put back by then.)
  kPhaseBeforeChanges = 0,
  // Commands change the folder: stopping undoes the run.
  kPhaseChanging,
  // This run failed or was stopped and is undone: stopping there leaves the
  // rest to the next run, which puts the folder back first.
  kPhaseUndoing,
  // An earlier run that was interrupted is undone (or finished, where it had
  // committed) before this one begins: stopping leaves the folder as that run
  // left it, and the next run goes on putting it back.
  kPhaseUndoingInterrupted,
  // This run is final: what it kept aside is removed.
  kPhaseCommitted,
};

struct UpdateProgress {
  int32_t commandIndex;  // counted from 0; -1 where no command is meant
  UpdateStep step;
  int32_t section;  // with kStepSectionWritten, 0 to 63; otherwise -1
  // The command's target as the script names it (with kStepWaitingForFile and
  // kStepWaitEnded, the file waited for, relative to the folder); null with kStepCommitted and kStepCommandUndone.
  const char* targetName;
  // The share of the whole package's work done: bytes of book images read and
  // written (each old block's image size, both ways) and raw bytes written,
  // against the total that the package's commands will process, measured
  // before the first one begins. 0 to 99 while the commands run (and while a
  // failed run is undone), never going back, 100 once the run is final.
  int32_t percent;
  UpdatePhase phase;
  // With kStepWaitEnded: how the wait ended (kHoldFreed, kHoldGaveUp), and
  // the program that held the file as the system named it when the wait
  // asked after its bound ("" where it never asked, or the system cannot
  // say). kHoldNotEnded and null with every other step.
  HoldEnd waitEnd = kHoldNotEnded;
  const char* holderName = nullptr;
};
typedef void (*UpdateProgressHook)(void* context, const UpdateProgress* progress);

// One run's progress, which the interpreter and the transaction both report
// to: it keeps the share of the work done, so that every report carries the
// figure the run has reached. Reports go to `hook` (none when it is null), on
// the thread that reports.
class ProgressReporter {
 public:
  ProgressReporter(UpdateProgressHook hook, void* context) : hook_(hook), context_(context) {}

  bool Wanted() const { return hook_ != nullptr; }
  UpdatePhase phase() const { return phase_; }
  // The run's phase from now on. kStepCommandStarted sets kPhaseChanging and
  // Final kPhaseCommitted by themselves.
  void SetPhase(UpdatePhase phase) { phase_ = phase; }

  // The whole work of the run, measured before it begins.
  void SetTotal(uint64_t total) { total_ = total; }

  void Report(UpdateStep step, int32_t commandIndex, const char* targetName, int32_t section = -1);
  // kStepWaitEnded for the wait for `name` (as the package names it).
  void ReportWaitEnded(const char* name, HoldEnd end, const char* holder);
  // `bytes` more of the work done (by command `commandIndex`): reported as
  // kStepWorkDone when the share grows. The share stays below 100 until
  // Final, also where the measure fell short of the work.
  void AddWork(uint64_t bytes, int32_t commandIndex, const char* targetName);
  // The run is final: kStepCommitted at 100.
  void Final();

 private:
  UpdateProgressHook hook_;
  void* context_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  int32_t percent_ = 0;
  UpdatePhase phase_ = kPhaseBeforeChanges;

  void Send(const UpdateProgress& progress) const;
};
