// korvane-pack: the command-line tool around the update engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvane_version.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/host.h"

namespace {

// One row of the table that main searches by name and PrintUsage prints.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

// Serves both the dispatch and the help, so a row added here can be run and is listed in this
// order. Names of more than eight characters would push their summary out of its column.
constexpr Command kCommands[] = {
    {"build", RunBuildCommand, "build the package that turns one installation folder into another"},
    {"inspect", RunInspectCommand, "show what a package holds, command by command"},
    {"verify", RunVerifyCommand, "check a package's signature and show its manifest"},
    {"apply", RunApplyCommand, "apply update packages to an installation folder, or --dry-run"},
    {"book", RunBookCommand, "look into book files (dump, stat, diff)"},
    {"gen", RunGenCommand, "generate test books and installations"},
    {"key", RunKeyCommand, "make a signing key for packages (key new NAME)"},
};

const char kVersionLine[] = "korvane-pack " KORVANE_VERSION_TEXT "\n";

// Goes to stderr when the command is missing and to stdout when help was asked for.
void PrintUsage(FILE* out) {
  fprintf(out, "usage: korvane-pack COMMAND [ARGS...]    (version %s)\n\ncommands:\n", KORVANE_VERSION_TEXT);
  for (const Command& command : kCommands) fprintf(out, "  %-8s %s\n", command.name, command.summary);
  fprintf(out, "\n'korvane-pack COMMAND --help' describes a command; 'korvane-pack --version' prints the version.\n");
}

}  // namespace

int main(int argc, char** systemArgv) {
  KeepFreedMemory();
  FailWritesBeyondFileSizeLimit();
  // Every word as the engine's bytes, so that a folder's or a file's name
  // means the same to the engine, the package and the disk.
  std::vector<std::string> words;
  std::string why;
  if (!EngineWordsOf(argc, systemArgv, &words, &why)) return CliError("the command line: " + why);
  std::vector<char*> pointers;
  // The pointers aim into the strings of `words`, which must not grow or change from here on and
  // must outlive the command's run.
  for (std::string& word : words) pointers.push_back(word.data());
  // Keeps the rule of main's own argv that the element after the last word is null.
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (ArgCursor::IsHelp(argv[1])) {
    PrintUsage(stdout);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    fputs(kVersionLine, stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    // Drops the program's and the command's names: for "korvane-pack key new NAME", argc 4 becomes
    // 2 and the command's argv[0] is "new".
    if (strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
  }
  return CliError("unknown command '" + DisplayName(argv[1]) + "' (see korvane-pack --help)");
}
