// Builds the package that turns one installation folder into another, and
// proves it before anyone ships it: the script is applied with the engine to
// a copy of the old folder, and every file of the new folder must come out
// equal (books by their content).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/book_diff.h"
#include "update/package_seal.h"
#include "update/script_command.h"

class ProgressLine;

struct BuildOptions {
  std::filesystem::path oldDir;
  std::filesystem::path newDir;
  // The backup name of every command is its target name plus this.
  std::string backupSuffix = ".bak";
  ProgressLine* progress = nullptr;  // may be null
};

// A book block's share of a book command.
struct BuiltBlock {
  int32_t section = -1;  // -1: a single book's block
  BookDiffSummary summary;
};

// One file command of the package.
struct BuiltCommand {
  CommandKind kind = kRawFileCommand;
  std::string targetName;          // Shift-JIS bytes, "\" between folders
  std::filesystem::path relative;  // the target below either folder
  std::string backupName;
  // Raw files: why the whole file travels ("new file", "not a book",
  // "section 5: bucket counts differ (61 and 67)").
  std::string reason;
  uint64_t size = 0;  // raw files: the content's bytes
  // Book commands: all blocks together, and the blocks that change.
  BookDiffSummary total;
  std::vector<BuiltBlock> blocks;
  uint64_t records = 0;        // patch records
  uint64_t recordEntries = 0;  // entries in them
};

struct BuildResult {
  std::vector<BuiltCommand> commands;
  // Files that only the old folder holds, which no package can delete, and
  // books whose bytes differ while their content does not.
  std::vector<std::string> notes;
  uint64_t unchangedFiles = 0;
  std::vector<uint8_t> script;
  std::vector<uint8_t> package;
};

// Compares the folders and fills `result` with the commands, the script and
// the package. "" on success, otherwise one line: what stops the package
// (a folder that does not open, a name the package cannot carry, a backup name
// that is a file of either folder, a script of 2 GiB or more).
std::string PlanPackage(const BuildOptions& options, BuildResult* result);

// Applies `script` with the engine to a copy of the old folder in a fresh
// temporary folder (removed afterwards) and compares every file of the new
// folder with the outcome: raw bytes, or for books the same layout, bucket
// counts, keys and entries in identity order. "" when all are equal,
// otherwise which file differs and how. With `digests`, also what each of
// `commands` (the script's) reads in the old folder and what its target
// holds in the outcome, for the package's manifest.
std::string VerifyPackage(const BuildOptions& options, const std::vector<uint8_t>& script,
                          const std::vector<BuiltCommand>* commands = nullptr,
                          std::vector<CommandDigests>* digests = nullptr);

// PlanPackage, then VerifyPackage of its script.
std::string BuildPackage(const BuildOptions& options, BuildResult* result);

// "" when the two files hold the same bytes or the same books; otherwise how
// they differ ("section 5: key 00000007:00001234 differs"). Books are read a
// block at a time.
std::string CompareInstalledFiles(const std::filesystem::path& expected, const std::filesystem::path& actual);
