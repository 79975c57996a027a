// What each command of a run found, as the dry run says it and as the run
// itself met it, so that a fuzz target can hold the two to each other.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "update/update_script.h"

enum class Found {
  kNoFile,        // neither the target nor the backup
  kTargetOnly,    // the target, which moves to the backup
  kBackup,        // the backup, which stays
  kHoldsContent,  // the target holding the content, no backup: left as it is
};

// The dry run's word for each command it weighs, by command index.
std::map<int32_t, Found> DryRunVerdicts(const std::string& packagePath, const std::string& installDir);

// Hooks that note what each command of a run finds: at its start, which of
// its files stand in the folder; a command that ends well without starting
// kept its target.
class RunVerdicts {
 public:
  // Reads the package's plan for the commands' paths. False when the package
  // or its plan cannot be read (then nothing is noted).
  bool Begin(const std::string& packagePath, const std::string& installDir);
  // Sets the options' command and progress hooks to this.
  void Attach(UpdateOptions* options);
  const std::map<int32_t, Found>& found() const { return found_; }

 private:
  static void OnCommand(void* context, const UpdateCommandInfo* info);
  static void OnProgress(void* context, const UpdateProgress* progress);

  std::map<int32_t, std::string> targets_, backups_;
  std::map<int32_t, Found> found_;
};
