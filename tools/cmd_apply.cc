// korvane-pack apply: applies packages to an installation folder with the
// same engine entry as the Windows updater.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "update/update_package.h"

namespace {

constexpr const char* kApplyUsage =
    "usage: korvane-pack apply --dir INSTALL_DIR PACKAGE...\n"
    "\n"
    "Applies each package to the installation folder, in order, and prints one\n"
    "line per file command. Every changed file keeps its previous content under\n"
    "the command's backup name. Exits 0 when every package applied completely.\n";

const char* KindName(int32_t kind) {
  switch (kind) {
    case 0:
      return "single book";
    case 1:
      return "divided book";
    default:
      return "raw file";
  }
}

void PrintCommand(void* /*context*/, const UpdateCommandInfo* info) {
  printf("  %d. %-12s %s  %s\n", static_cast<int>(info->index + 1), KindName(info->kind), info->targetName,
         info->result == kUpdateOk ? "ok" : "FAILED");
}

}  // namespace

int RunApplyCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  std::string dir;
  std::vector<std::string> packages;
  while (!args.Done()) {
    bool missing = false;
    if (ArgCursor::IsHelp(args.Peek())) {
      fputs(kApplyUsage, stdout);
      return 0;
    } else if (args.TakeOption("--dir", &dir, &missing)) {
      if (missing || dir.empty()) return CliError("apply: --dir takes the installation folder");
    } else if (args.Peek().size() > 1 && args.Peek()[0] == '-') {
      return CliError("apply: unknown option '" + args.Peek() + "' (see korvane-pack apply --help)");
    } else {
      packages.push_back(args.Take());
    }
  }
  if (dir.empty()) return CliError("apply: missing --dir INSTALL_DIR");
  if (packages.empty()) return CliError("apply: missing PACKAGE");

  int status = 0;
  UpdateOptions options;
  options.onCommand = PrintCommand;
  for (const std::string& package : packages) {
    printf("%s:\n", package.c_str());
    fflush(stdout);
    UpdateReport report;
    const int32_t result = ApplyUpdatePackage(package.c_str(), dir.c_str(), &report, &options);
    fflush(stdout);
    if (result == kUpdateOk) {
      printf("%s: updated\n", package.c_str());
      continue;
    }
    status = 1;
    char reason[1024];
    DescribeUpdateFailure(report, reason, sizeof reason);
    if (report.commandIndex >= 0) {
      CliError(package + ": command " + std::to_string(report.commandIndex + 1) + " (" + report.targetName +
               "): " + reason);
    } else {
      CliError(package + ": " + reason);
    }
  }
  return status;
}
