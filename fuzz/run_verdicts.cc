/*
 * Builds two maps from command index to what that command finds: one parsed from the dry run's
 * text lines, the other noted by hooks while the engine runs. Begin has to precede the run, since
 * it clears the last run's notes and loads the paths that OnProgress probes. Attach stores this
 * object's address in the options, so the object must outlive the run.
 */
#include "fuzz/run_verdicts.h"

#include <cstdlib>
#include <vector>

#include "stream/heap_block.h"
#include "tools/dry_run.h"
#include "update/file_system.h"
#include "update/run_plan.h"
#include "update/update_package.h"

std::map<int32_t, Found> DryRunVerdicts(const std::string& packagePath, const std::string& installDir) {
  std::vector<std::string> lines;
  DryRunPackage(packagePath, installDir, &lines);
  std::map<int32_t, Found> verdicts;
  for (const std::string& line : lines) {
    // "N. kind target: what it finds ..."; a book's section lines are
    // indented.
    char* end = nullptr;
    const long number = strtol(line.c_str(), &end, 10);
    // Only a number of 1 or more with a full stop right behind it counts: "3. ..." gives index 2,
    // while "3 ..." is skipped.
    if (end == line.c_str() || *end != '.' || number < 1) continue;
    const int32_t index = static_cast<int32_t>(number - 1);
    // The phrases must match the dry run's wording. A line with none of them adds no verdict, so
    // its command is missing from the map.
    if (line.find(": holds these ") != std::string::npos) {
      verdicts[index] = Found::kHoldsContent;
    } else if (line.find(" exists already and stays") != std::string::npos) {
      verdicts[index] = Found::kBackup;
    } else if (line.find(": moves to backup ") != std::string::npos) {
      verdicts[index] = Found::kTargetOnly;
    } else if (line.find(": no such file yet") != std::string::npos) {
      verdicts[index] = Found::kNoFile;
    }
  }
  return verdicts;
}

bool RunVerdicts::Begin(const std::string& packagePath, const std::string& installDir) {
  targets_.clear();
  backups_.clear();
  found_.clear();
  HeapBlock script;
  uint32_t size = 0;
  if (ReadUpdatePackage(packagePath.c_str(), &script, &size, nullptr) != kUpdateOk) return false;
  RunPlan plan;
  if (ReadRunPlan(static_cast<const uint8_t*>(script.get()), size, installDir.c_str(), &plan) != 0) return false;
  for (int32_t i = 0; i < plan.count; ++i) {
    // Copied into strings, because the plan that owns the paths ends with this function.
    targets_[i] = plan.commands[i].paths.target.get();
    backups_[i] = plan.commands[i].paths.backup.get();
  }
  return true;
}

void RunVerdicts::Attach(UpdateOptions* options) {
  options->onCommand = OnCommand;
  options->onProgress = OnProgress;
  options->context = this;
}

void RunVerdicts::OnCommand(void* context, const UpdateCommandInfo* info) {
  RunVerdicts* self = static_cast<RunVerdicts*>(context);
  // A command that started already has its entry from OnProgress, which must stay; success without
  // an entry means that the command never started.
  if (info->result == kUpdateOk && self->found_.count(info->index) == 0) {
    self->found_[info->index] = Found::kHoldsContent;
  }
}

void RunVerdicts::OnProgress(void* context, const UpdateProgress* progress) {
  RunVerdicts* self = static_cast<RunVerdicts*>(context);
  // Without the lookup, operator[] would add an empty path for an unknown index and probe that.
  if (progress->step != kStepCommandStarted || self->targets_.count(progress->commandIndex) == 0) return;
  const int32_t i = progress->commandIndex;
  // The backup is probed first because it decides even when the target stands too: with both
  // present the note is kBackup, not kTargetOnly.
  if (ProbePath(self->backups_[i].c_str()) != kPathAbsent) {
    self->found_[i] = Found::kBackup;
  } else if (ProbePath(self->targets_[i].c_str()) != kPathAbsent) {
    self->found_[i] = Found::kTargetOnly;
  } else {
    self->found_[i] = Found::kNoFile;
  }
}
