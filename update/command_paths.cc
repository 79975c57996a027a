#include "update/command_paths.h"

#include <cstdio>

#include "update/name_rules.h"

int32_t MakeCommandPaths(const char* installDir, const char* backupName, const char* targetName, int32_t commandIndex,
                         CommandPaths* paths) {
  paths->backup = JoinInstallPath(installDir, backupName);
  paths->target = JoinInstallPath(installDir, targetName);
  if (!paths->backup || !paths->target) return -1;
  char keptSuffix[32];
  snprintf(keptSuffix, sizeof keptSuffix, ".%d%s", static_cast<int>(commandIndex), kKeptSuffix);
  paths->temporary = AppendSuffix(paths->target.get(), kTemporarySuffix);
  paths->kept = AppendSuffix(paths->target.get(), keptSuffix);
  return paths->temporary && paths->kept ? 0 : -1;
}
