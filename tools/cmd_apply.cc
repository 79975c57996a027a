// korvane-pack apply: applies packages to an installation folder with the
// same engine entry as the Windows updater, or says what they would do.
#include <cstdio>
#include <string>
#include <vector>

#include "korvane_version.h"
#include "support/support_log.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dry_run.h"
#include "tools/host.h"
#include "tools/script_reader.h"
#include "tools/signing_key.h"
#include "update/file_system.h"
#include "update/update_package.h"

namespace {

constexpr const char* kApplyUsage =
    "usage: korvane-pack apply [--dry-run] [--threads N] [--wait SECONDS] [--log FILE]\n"
    "                          [--key PUBLIC_KEY] [--edition EDITION] --dir INSTALL_DIR PACKAGE...\n"
    "\n"
    "Applies each package to the installation folder, in order, and prints one\n"
    "line per file command. Every changed file keeps its previous content under\n"
    "the command's backup name. A package applies completely or not at all: when\n"
    "one of its commands fails, the files are put back as they were before it,\n"
    "and the next package is applied. Exits 0 when every package applied.\n"
    "\n"
    "  --dry-run  change nothing: say for each command what it would do to the\n"
    "             folder (its target, whether its backup exists already, the\n"
    "             entries it would insert, replace and delete), and exit 0 when\n"
    "             every package would apply completely\n"
    "  --threads N  threads that rebuild the books: sections of a divided book at\n"
    "             once, pieces of a large book's image compressed at once\n"
    "             (default: one per processor); the books are the same for any\n"
    "             number, and with 1 each block is one compress() call's bytes\n"
    "  --wait SECONDS  how long each file operation waits for a file that another\n"
    "             program holds (Windows: a virus scanner, the game) before the\n"
    "             package fails and is undone (default 10)\n"
    "  --log FILE  append what the run did to FILE, as the Windows updater does to\n"
    "             its KorvaneUpdate.log (UTF-8): each package's size and SHA-256,\n"
    "             every command's result, every wait for a held file, the outcome\n"
    "  --key PUBLIC_KEY  apply only packages signed with the publisher's key\n"
    "             (PEM \"PUBLIC KEY\", as key new writes it): any other, unsigned,\n"
    "             signed with another key or changed since, is refused before\n"
    "             the folder is looked at\n"
    "  --edition EDITION  refuse a package whose manifest is for another edition\n";

// What the command line chose for a run.
struct ApplyChoices {
  // 0 means that --threads was not given, since the parser refuses an explicit 0.
  int32_t threads = 0;
  uint32_t waitSeconds = 10;
  std::string logPath;
  // Borrowed: the key is a local of RunApplyCommand and must outlive the call to Apply.
  const PublicKey* key = nullptr;  // the publisher's, or none
  std::string edition;
};

// Called by the engine for a command, with the ProgressLine that Apply put in options.context. The
// progress line goes first, since on a terminal it would otherwise share a row with this result.
void PrintCommand(void* context, const UpdateCommandInfo* info) {
  static_cast<ProgressLine*>(context)->Clear();
  printf("  %d. %-12s %s  %s\n", static_cast<int>(info->index + 1), CommandKindName(info->kind),
         DisplayName(info->targetName).c_str(), info->result == kUpdateOk ? "ok" : "FAILED");
}

// Runs the packages in the order given and goes on after a failure, so a later success does not
// hide an earlier one: the status stays 1 once any package has failed. The options, progress line
// and log are set up once and serve all packages.
int Apply(const std::string& dir, const std::vector<std::string>& packages, const ApplyChoices& choices) {
  int status = 0;
  ProgressLine progress;
  UpdateOptions options;
  options.threads = choices.threads;
  // The parser caps the wait at 3600 seconds, so the product is at most 3,600,000 and fits 32
  // bits.
  options.holdWaitMilliseconds = choices.waitSeconds * 1000;
  options.publisherKey = choices.key;
  // An option left out becomes a null pointer rather than an empty string. Otherwise the pointer
  // leads into choices.edition, which outlives the run.
  options.edition = choices.edition.empty() ? nullptr : choices.edition.c_str();
  const std::string& logPath = choices.logPath;
  options.onCommand = PrintCommand;
  options.context = &progress;
  // Without a terminal no progress callback is set at all, and logs and pipes get only the command
  // lines and results.
  if (progress.enabled()) {
    options.onProgress = [](void* context, const UpdateProgress* step) {
      // A wait gets its own label, so that a percentage standing still is explained by the held
      // file named beside it.
      const bool waiting = step->step == kStepWaitingForFile;
      // The end of a wait names the held file, not the command's.
      const char* name = step->step == kStepWaitEnded ? nullptr : step->targetName;
      static_cast<ProgressLine*>(context)->ShowUpdateStep(
          waiting ? "waiting for a file another program holds" : "applying", step->percent, name);
    };
  }
  SupportLog log;
  // Separate from logPath because a log that cannot be started turns logging off while the apply
  // continues; every later use of the log tests this flag.
  bool logging = !logPath.empty();
  if (logging && BeginSupportLog(&log, logPath.c_str(), "korvane-pack", KORVANE_VERSION_TEXT) != 0) {
    // The apply goes on without its log.
    fprintf(stderr,
            "korvane-pack: warning: apply: cannot write the log %s (not a file of its own, or not writable); "
            "applying without it\n",
            DisplayName(logPath).c_str());
    logging = false;
  }
  if (logging) {
    TextBuffer folder;
    // The folder's bytes are converted from Shift JIS because the log is UTF-8. The text can be
    // null, and printf-style %s must not be given a null pointer, hence the empty string below.
    SjisToUtf8(dir.c_str(), &folder);
    LogLine(&log, "installation folder %s (given with --dir)", folder.text != nullptr ? folder.text : "");
    AttachSupportLog(&log, &options);
  }
  for (const std::string& package : packages) {
    printf("%s:\n", DisplayName(package).c_str());
    // Standard output may be buffered while progress goes to standard error; flushing here keeps
    // the package's heading ahead of its progress.
    fflush(stdout);
    UpdateReport report;
    const int32_t result = ApplyUpdatePackage(package.c_str(), dir.c_str(), &report, &options);
    if (logging) LogOutcome(&log, result, report);
    // Progress shown after the last command's line can still be on screen, so it is removed before
    // the outcome is printed.
    progress.Clear();
    fflush(stdout);
    if (result == kUpdateOk) {
      printf("%s: updated\n", DisplayName(package).c_str());
      continue;
    }
    status = 1;
    // The message goes to standard error; the code that CliError returns is not needed, as the
    // status is already set.
    CliError(DisplayName(package) + ": " + DescribeRunFailure(report, false));
  }
  // Done after the last package, so the logged code covers the whole run and is the one returned
  // below.
  if (logging) {
    LogLine(&log, "exit code %d", status);
    EndSupportLog(&log);
  }
  return status;
}

// Each package is compared with the folder as it stands. Nothing is written and no result is
// passed on, so a second package is not judged as if the first had been applied.
int DryRun(const std::string& dir, const std::vector<std::string>& packages) {
  int status = 0;
  for (const std::string& package : packages) {
    printf("%s (dry run, nothing changes):\n", DisplayName(package).c_str());
    std::vector<std::string> lines;
    const std::string failure = DryRunPackage(package, dir, &lines);
    // Printed before the failure is looked at, so the lines gathered for a failing package are
    // shown too.
    for (const std::string& line : lines) printf("  %s\n", line.c_str());
    fflush(stdout);
    if (failure.empty()) {
      printf("%s: would apply completely\n", DisplayName(package).c_str());
    } else {
      status = 1;
      CliError(DisplayName(package) + ": " + failure);
    }
  }
  return status;
}

}  // namespace

// Reads every word before touching anything: options and packages may come in any order, a
// repeated option keeps its last value, and one bad word stops the run before the first package.
int RunApplyCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  std::string dir;
  std::vector<std::string> packages;
  bool dryRun = false;
  unsigned long long threads = 0;
  unsigned long long waitSeconds = 10;
  std::string value, logPath, keyFile, edition;
  while (!args.Done()) {
    bool missing = false;
    // Tested at each word, so help after other options still prevents the apply. A word taken as
    // an option's value is not tested: "--log --help" names a log file.
    if (TakeHelp(args, kApplyUsage)) return 0;
    if (args.TakeOption("--dir", &dir, &missing)) {
      if (missing || dir.empty()) return CliError("apply: --dir takes the installation folder");
    } else if (args.TakeOption("--threads", &value, &missing)) {
      // ParseUnsigned has only an upper bound, so 0 is refused separately here; --wait accepts 0.
      if (missing || !ParseUnsigned(value, 64, &threads) || threads == 0) {
        return CliError("apply: --threads takes a number from 1 to 64");
      }
    } else if (args.TakeOption("--wait", &value, &missing)) {
      if (missing || !ParseUnsigned(value, 3600, &waitSeconds)) {
        return CliError("apply: --wait takes a number of seconds from 0 to 3600");
      }
    } else if (args.TakeOption("--log", &logPath, &missing)) {
      if (missing || logPath.empty()) return CliError("apply: --log takes a file");
    } else if (args.TakeOption("--key", &keyFile, &missing)) {
      if (missing || keyFile.empty()) return CliError("apply: --key takes the publisher's public key file");
    } else if (args.TakeOption("--edition", &edition, &missing)) {
      if (missing || edition.empty()) return CliError("apply: --edition takes an edition, such as A");
    } else if (args.TakeFlag("--dry-run")) {
      // The next test asks for more than one character, so a lone "-" is taken as a package name.
      dryRun = true;
    } else if (args.Peek().size() > 1 && args.Peek()[0] == '-') {
      return CliError("apply: unknown option '" + DisplayName(args.Peek()) + "' (see korvane-pack apply --help)");
    } else {
      packages.push_back(args.Take());
    }
  }
  if (dir.empty()) return CliError("apply: missing --dir INSTALL_DIR");
  if (packages.empty()) return CliError("apply: missing PACKAGE");
  if (!PathExists(dir.c_str())) return CliError("apply: installation folder " + DisplayName(dir) + " does not exist");
  if (!IsFolder(dir.c_str())) return CliError("apply: " + DisplayName(dir) + " is not a folder");
  if (dryRun) return DryRun(dir, packages);
  ApplyChoices choices;
  choices.threads = static_cast<int32_t>(threads);
  choices.waitSeconds = static_cast<uint32_t>(waitSeconds);
  choices.logPath = logPath;
  choices.edition = edition;
  // Declared outside the block that fills it, because choices.key points at it until Apply
  // returns.
  PublicKey key;
  if (!keyFile.empty()) {
    const std::string error = ReadPublicKeyFile(keyFile, &key);
    // A key that cannot be read must end the run: going on would leave choices.key null, which is
    // how a run without --key looks.
    if (!error.empty()) return CliError("apply: " + error);
    choices.key = &key;
  }
  return Apply(dir, packages, choices);
}
