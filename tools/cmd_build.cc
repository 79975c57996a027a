// korvane-pack build: the package that turns one installation into another,
// checked against the engine before it is written.
#include <cstdio>
#include <string>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_builder.h"
#include "tools/package_sealer.h"
#include "tools/script_reader.h"
#include "update/script_command.h"

namespace {

// Parses the command line into BuildOptions and ManifestFields, then carries one BuildResult
// through planning, checking, sealing and writing. PlanPackage supplies the script and the command
// list that is printed. VerifyPackage takes that script and the address of manifest.commands, so
// it has to run before SealPackage reads the manifest. The output file is written last, so a
// failure in an earlier step leaves PACKAGE untouched. Each helper reports failure as a non-empty
// string, which goes to CliError with the prefix "build: ".
constexpr const char* kBuildUsage =
    "usage: korvane-pack build --old OLD_DIR --new NEW_DIR -o PACKAGE [--backup-suffix SUFFIX]\n"
    "                          [--edition EDITION] [--from VERSION] [--to VERSION] [--sign KEY]\n"
    "\n"
    "Writes a package that turns the installation OLD_DIR into NEW_DIR. Every file\n"
    "of NEW_DIR that differs gets one command: books of the same layout and bucket\n"
    "counts travel as patch records, everything else whole. Files that only\n"
    "OLD_DIR holds are reported; a package cannot delete them.\n"
    "\n"
    "Before it writes PACKAGE, build applies it with the updater's engine to a copy\n"
    "of OLD_DIR in a temporary folder and refuses when any file of NEW_DIR does not\n"
    "come out equal (books: the same keys and entries).\n"
    "\n"
    "  --backup-suffix SUFFIX  the backup name of each file is its name plus SUFFIX\n"
    "                          (default .bak); a file keeps its first backup for\n"
    "                          good, so give each release its own suffix\n"
    "\n"
    "Every package carries a manifest after its compressed script, where updaters\n"
    "that know only the script never look: the edition and the versions below,\n"
    "and for each command a digest of the file it expects to replace (as OLD_DIR\n"
    "holds it) and of what the file holds afterwards (books by their content).\n"
    "\n"
    "  --edition EDITION       the edition the package is for (such as A)\n"
    "  --from VERSION          the version OLD_DIR is (such as 1.00)\n"
    "  --to VERSION            the version NEW_DIR is\n"
    "  --sign KEY              signs the package and its manifest with the private\n"
    "                          key in KEY (see korvane-pack key new)\n";

// Takes the zero-based index and prints it from one, so index 0 appears as "1.". The line is put
// together by several printf calls, and only the last one ends it.
void PrintCommand(size_t index, const BuiltCommand& command) {
  printf("  %zu. %-12s %s: ", index + 1, CommandKindName(command.kind), DisplayName(command.targetName).c_str());
  // A whole file has no records to sum up, so its line shows the size and the planner's reason and
  // ends here.
  if (command.kind == kRawFileCommand) {
    printf("%llu bytes whole (%s)\n", static_cast<unsigned long long>(command.size), command.reason.c_str());
    return;
  }
  printf("%s; %llu records", SummaryText(command.total).c_str(), static_cast<unsigned long long>(command.records));
  // Only a divided book has sections to count. If three of them changed, the line ends in "in 3 of
  // 64 sections".
  if (command.kind == kDividedBookCommand) printf(" in %zu of 64 sections", command.blocks.size());
  printf("\n");
}

}  // namespace

int RunBuildCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  BuildOptions options;
  std::string oldDir, newDir, output, keyFile;
  ManifestFields manifest;
  // Each pass takes one option or returns. The flag `missing` is declared inside the loop, so an
  // option without its value cannot affect the next one.
  while (!args.Done()) {
    bool missing = false;
    if (TakeHelp(args, kBuildUsage)) return 0;
    if (args.TakeOption("--old", &oldDir, &missing)) {
      if (missing || oldDir.empty()) return CliError("build: --old takes the old installation folder");
    } else if (args.TakeOption("--new", &newDir, &missing)) {
      if (missing || newDir.empty()) return CliError("build: --new takes the new installation folder");
    } else if (args.TakeOption("-o", &output, &missing)) {
      if (missing || output.empty()) return CliError("build: -o takes the package file");
    } else if (args.TakeOption("--backup-suffix", &options.backupSuffix, &missing)) {
      if (missing || options.backupSuffix.empty())
        return CliError("build: --backup-suffix takes a suffix, such as .bak");
    } else if (args.TakeOption("--edition", &manifest.edition, &missing) ||
               args.TakeOption("--from", &manifest.fromVersion, &missing) ||
               args.TakeOption("--to", &manifest.toVersion, &missing)) {
      // The three options share this branch: the || chain stops at the first name that matches and
      // puts the word into that field. Only a missing word is refused here; the text itself is
      // checked after the loop.
      if (missing) return CliError("build: --edition, --from and --to each take a word, such as A or 1.01");
    } else if (args.TakeOption("--sign", &keyFile, &missing)) {
      if (missing || keyFile.empty()) return CliError("build: --sign takes the private key's file");
    } else {
      return CliError("build: unexpected argument '" + DisplayName(args.Peek()) + "' (see korvane-pack build --help)");
    }
  }
  // Empty stands for "not given" here, because the loop has already refused empty values for these
  // three options.
  if (oldDir.empty() || newDir.empty() || output.empty()) {
    return CliError("build: missing --old OLD_DIR, --new NEW_DIR or -o PACKAGE");
  }
  // This also runs for fields that were not given, so ManifestTextProblem sees empty strings too.
  // Checking before the planning means that a bad word costs no work on the folders.
  for (const std::string* text : {&manifest.edition, &manifest.fromVersion, &manifest.toVersion}) {
    const std::string problem = ManifestTextProblem(*text);
    if (!problem.empty()) return CliError("build: '" + DisplayName(*text) + "': " + problem);
  }
  // The key is read before the folders are compared, so an unusable key file ends the run early.
  // Without --sign the object stays as constructed, and the SealPackage call passes a null pointer
  // in its place.
  SigningKey key;
  if (!keyFile.empty()) {
    const std::string error = ReadSigningKeyFile(keyFile, &key);
    if (!error.empty()) return CliError("build: " + error);
  }
  // The options hold system paths, while the strings keep the words as they were typed for use in
  // messages.
  options.oldDir = PathFromEngine(oldDir);
  options.newDir = PathFromEngine(newDir);
  // The options keep only the address, so this object must live until both PlanPackage and
  // VerifyPackage have returned.
  ProgressLine progress;
  options.progress = &progress;

  BuildResult result;
  std::string error = PlanPackage(options, &result);
  if (!error.empty()) return CliError("build: " + error);
  // The plural ending is left off for exactly one: "1 command", but "0 commands" and "2 commands".
  printf("%s -> %s: %zu command%s, %llu file%s unchanged\n", DisplayName(oldDir).c_str(), DisplayName(newDir).c_str(),
         result.commands.size(), result.commands.size() == 1 ? "" : "s",
         static_cast<unsigned long long>(result.unchangedFiles), result.unchangedFiles == 1 ? "" : "s");
  for (size_t i = 0; i < result.commands.size(); ++i) PrintCommand(i, result.commands[i]);
  // The command list goes to stdout and the warnings to stderr. Flushing here keeps the list ahead
  // of the warnings when both streams end up in the same place.
  fflush(stdout);
  for (const std::string& note : result.notes) fprintf(stderr, "korvane-pack: warning: %s\n", note.c_str());

  // This checks the script itself, before any seal exists. A failure returns before WriteWholeFile
  // is reached, which is what makes the words "nothing written" true.
  error = VerifyPackage(options, result.script, &result.commands, &manifest.commands);
  if (!error.empty()) return CliError("build: refused, nothing written: " + error);
  printf("checked: applied to a copy of OLD_DIR, every file of NEW_DIR comes out equal\n");
  // A null key asks for a package without a signature. The package is passed by address because
  // the seal becomes part of the bytes that are written next.
  error = SealPackage(manifest, keyFile.empty() ? nullptr : &key, &result.package);
  if (!error.empty()) return CliError("build: cannot seal the package: " + error);
  if (!WriteWholeFile(output, result.package)) return CliError(DisplayName(output) + ": cannot be written");
  // The temporary string behind c_str() lives until the whole printf expression ends, so the
  // pointer stays valid while the line is printed.
  printf("wrote %s: %zu bytes (script %zu bytes), %s\n", DisplayName(output).c_str(), result.package.size(),
         result.script.size(), keyFile.empty() ? "unsigned" : ("signed with " + DisplayName(keyFile)).c_str());
  return 0;
}
