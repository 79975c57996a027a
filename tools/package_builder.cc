#include "tools/package_builder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "book/book_format.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/cli.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "tools/script_reader.h"
#include "update/sjis_path.h"
#include "update/update_script.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 254;  // a name field holds 255 bytes with its NUL

struct FoundFile {
  fs::path relative;
  std::string name;  // the package name; empty when it has none
  std::string whyNoName;
};

// The regular files below `dir`, by relative path.
std::string ListFiles(const fs::path& dir, std::map<fs::path, FoundFile>* files, std::vector<std::string>* notes) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) return EnginePath(dir) + ": not a folder";
  fs::recursive_directory_iterator it(dir, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) continue;
    FoundFile file;
    file.relative = fs::relative(it->path(), dir, error);
    if (!it->is_regular_file(error)) {
      notes->push_back(file.relative.generic_string() + " in " + EnginePath(dir) + " is not a regular file; left out");
      continue;
    }
    if (!PackageNameOf(file.relative, &file.name, &file.whyNoName)) file.name.clear();
    (*files)[file.relative] = std::move(file);
  }
  if (error) return EnginePath(dir) + ": " + error.message();
  return "";
}

// The patch records of one book block, gathered from its differences; notes
// the first difference that no record can carry.
class RecordCollector {
 public:
  bool Visit(const KeyChange& change) {
    if (!IsPatchableKey(change.key)) {
      unpatchable_ = "key " + KeyText(change.key) + " changes, and no patch record can name a key whose low word is "
                     "0 to 63 or 0xFFFFFFFF";
      return false;
    }
    PatchRecord record;
    record.key = change.key;
    // Deletions first, so that a key never holds more entries on the way
    // than before or after.
    for (const BookEntry& gone : change.removed) {
      record.entries.push_back({kDeletionWordMask | EntryIdentity(gone), kDeletionValue});
    }
    for (const std::vector<BookEntry>* list : {&change.changed, &change.added}) {
      for (const BookEntry& entry : *list) {
        if (!IsPatchableEntry(entry)) {
          unpatchable_ = "key " + KeyText(change.key) + " holds an entry that reads as a deletion entry";
          return false;
        }
        record.entries.push_back(entry);
      }
    }
    entries_ += record.entries.size();
    records_.push_back(std::move(record));
    return true;
  }

  PatchList& records() { return records_; }
  uint64_t entries() const { return entries_; }
  const std::string& unpatchable() const { return unpatchable_; }

 private:
  PatchList records_;
  uint64_t entries_ = 0;
  std::string unpatchable_;
};

// Diffs two book files block by block. Fills the command and `lists` (one
// list per block) and returns "", or why the new file must travel whole.
std::string DiffBookFiles(const std::vector<uint8_t>& oldBytes, const std::vector<uint8_t>& newBytes,
                          const std::string& shownName, Progress* progress, BuiltCommand* command,
                          std::vector<PatchList>* lists) {
  BookLayout oldLayout, newLayout;
  std::vector<uint32_t> oldOffsets, newOffsets;
  std::string error = LocateBookBlocks(oldBytes, &oldLayout, &oldOffsets);
  if (!error.empty()) return "the old book is damaged: " + error;
  error = LocateBookBlocks(newBytes, &newLayout, &newOffsets);
  if (!error.empty()) return "the new book is damaged: " + error;
  if (oldLayout != newLayout) {
    return std::string("the layout changes from ") + LayoutName(oldLayout) + " to " + LayoutName(newLayout);
  }
  command->kind = newLayout == BookLayout::kSingle ? 0 : 1;
  for (size_t i = 0; i < newOffsets.size(); ++i) {
    const std::string label = newLayout == BookLayout::kSingle ? "" : BlockLabel(newLayout, i) + ": ";
    if (progress != nullptr && newOffsets.size() > 1) {
      progress->Show("comparing " + shownName + ": section " + std::to_string(i + 1) + " of " +
                     std::to_string(newOffsets.size()));
    }
    std::unique_ptr<BookTable> before, after;
    error = LoadBookBlockAt(oldBytes, oldOffsets[i], &before, nullptr);
    if (!error.empty()) return label + "the old book is damaged: " + error;
    error = LoadBookBlockAt(newBytes, newOffsets[i], &after, nullptr);
    if (!error.empty()) return label + "the new book is damaged: " + error;
    if (before->bucketCount != after->bucketCount) {
      return label + "the bucket count changes from " + std::to_string(before->bucketCount) + " to " +
             std::to_string(after->bucketCount);
    }
    // The engine's searches rely on the chain order: a book out of order
    // cannot be patched faithfully.
    if (!KeepsChainOrder(*before) || !KeepsChainOrder(*after)) return label + "a book has keys out of chain order";
    RecordCollector collector;
    const BookDiffSummary summary =
        DiffBooks(*before, *after, [&collector](const KeyChange& change) { return collector.Visit(change); });
    if (!collector.unpatchable().empty()) return label + collector.unpatchable();
    if (summary.repeats) return label + "a key holds one identity twice, which patch records cannot keep";
    BookDiffSummary& total = command->total;
    total.keysAdded += summary.keysAdded;
    total.keysRemoved += summary.keysRemoved;
    total.keysChanged += summary.keysChanged;
    total.entriesAdded += summary.entriesAdded;
    total.entriesChanged += summary.entriesChanged;
    total.entriesRemoved += summary.entriesRemoved;
    if (!summary.Same()) {
      command->blocks.push_back({newLayout == BookLayout::kSingle ? -1 : static_cast<int32_t>(i), summary});
    }
    command->records += collector.records().size();
    command->recordEntries += collector.entries();
    lists->push_back(std::move(collector.records()));
  }
  return "";
}

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TemporaryFolder {
 public:
  std::string Create() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return "no temporary folder: " + error.message();
    std::random_device seed;
    std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / ("korvane-build-" + std::to_string(rng() % 1000000000));
      if (fs::create_directory(candidate, error)) {
        path_ = candidate;
        return "";
      }
      if (error) return EnginePath(candidate) + ": " + error.message();
    }
    return "no fresh temporary folder in " + EnginePath(base);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void ShowCheckStep(void* context, const UpdateProgress* step) {
  static_cast<Progress*>(context)->ShowUpdateStep("checking the package", step->commandIndex, nullptr, step->section);
}

}  // namespace

std::string CompareInstalledFiles(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  if (expected == actual) return "";
  if (!HasBookMagic(expected) || !HasBookMagic(actual)) return "its bytes differ";
  BookLayout expectedLayout, actualLayout;
  std::vector<uint32_t> expectedOffsets, actualOffsets;
  if (!LocateBookBlocks(expected, &expectedLayout, &expectedOffsets).empty()) return "its bytes differ";
  const std::string error = LocateBookBlocks(actual, &actualLayout, &actualOffsets);
  if (!error.empty()) return "the book written is damaged: " + error;
  if (expectedLayout != actualLayout) return "its layout differs";
  for (size_t i = 0; i < expectedOffsets.size(); ++i) {
    const std::string label = expectedLayout == BookLayout::kSingle ? "" : BlockLabel(expectedLayout, i) + ": ";
    std::unique_ptr<BookTable> want, got;
    if (!LoadBookBlockAt(expected, expectedOffsets[i], &want, nullptr).empty()) return label + "its bytes differ";
    const std::string damage = LoadBookBlockAt(actual, actualOffsets[i], &got, nullptr);
    if (!damage.empty()) return label + "the book written is damaged: " + damage;
    if (want->bucketCount != got->bucketCount) return label + "its bucket count differs";
    std::string first;
    const BookDiffSummary summary = DiffBooks(*want, *got, [&first](const KeyChange& change) {
      first = "key " + KeyText(change.key) + " differs";
      return false;
    });
    if (!first.empty()) return label + first;
    if (summary.repeats) return label + "a key holds one identity twice";
  }
  return "";
}

std::string PlanPackage(const BuildOptions& options, BuildResult* result) {
  *result = BuildResult();
  if (options.backupSuffix.empty()) return "the backup suffix is empty: the backup would be the target itself";
  std::map<fs::path, FoundFile> oldFiles, newFiles;
  std::string error = ListFiles(options.oldDir, &oldFiles, &result->notes);
  if (error.empty()) error = ListFiles(options.newDir, &newFiles, &result->notes);
  if (!error.empty()) return error;

  // Every name either folder uses, for the backup names to keep clear of.
  std::set<std::string> taken;
  for (const auto* files : {&oldFiles, &newFiles}) {
    for (const auto& [relative, file] : *files) {
      if (!file.name.empty()) taken.insert(FoldedName(file.name));
    }
  }

  ScriptWriter script;
  for (const auto& [relative, file] : newFiles) {
    const std::string shown = DisplayName(file.name.empty() ? relative.generic_string() : file.name);
    std::vector<uint8_t> newBytes, oldBytes;
    if (!ReadWholeFile(EnginePath(options.newDir / relative), &newBytes)) return shown + " in NEW_DIR cannot be read";
    const auto old = oldFiles.find(relative);
    const bool hasOld = old != oldFiles.end();
    if (hasOld) {
      if (!ReadWholeFile(EnginePath(options.oldDir / relative), &oldBytes)) return shown + " in OLD_DIR cannot be read";
      if (oldBytes == newBytes) {
        ++result->unchangedFiles;
        continue;
      }
    }

    BuiltCommand command;
    if (file.name.empty()) return shown + ": a package cannot name this file: " + file.whyNoName;
    command.targetName = file.name;
    command.backupName = file.name + options.backupSuffix;
    if (command.backupName.size() > kMaxNameBytes) {
      return shown + ": its backup name is longer than the " + std::to_string(kMaxNameBytes) + " bytes a package holds";
    }
    if (!IsSafeRelativeName(command.backupName.c_str())) {
      return shown + ": the backup suffix makes an unsafe name " + DisplayName(command.backupName);
    }
    if (taken.count(FoldedName(command.backupName)) != 0) {
      return shown + ": its backup name " + DisplayName(command.backupName) +
             " is a file of OLD_DIR or NEW_DIR; choose another --backup-suffix";
    }
    std::error_code ignored;
    if (relative.has_parent_path() && !fs::is_directory(options.oldDir / relative.parent_path(), ignored)) {
      return shown + ": its folder is not in OLD_DIR, and a package cannot make folders";
    }

    std::vector<PatchList> lists;
    if (!hasOld) {
      command.reason = "new file";
    } else if (!HasBookMagic(oldBytes) || !HasBookMagic(newBytes)) {
      command.reason = "not a book";
    } else {
      command.reason = DiffBookFiles(oldBytes, newBytes, DisplayName(file.name), options.progress, &command, &lists);
      if (command.reason.empty() && command.total.Same()) {
        result->notes.push_back(shown + ": the same books in other bytes; no command needed");
        ++result->unchangedFiles;
        continue;
      }
    }
    if (!command.reason.empty()) {
      // The whole file travels; nothing of a book diff stays.
      command.kind = 2;
      command.total = BookDiffSummary();
      command.blocks.clear();
      command.records = command.recordEntries = 0;
      command.size = newBytes.size();
      if (newBytes.size() > kMaxRawSize) return shown + ": 2 GiB or more cannot travel in a package";
      script.RawFile(command.backupName, command.targetName, newBytes);
    } else if (command.kind == 0) {
      script.SingleBook(command.backupName, command.targetName, lists[0]);
    } else {
      script.DividedBook(command.backupName, command.targetName, lists);
    }
    if (script.bytes().size() > kMaxRawSize) return "the script grows to 2 GiB or more; split the update";
    result->commands.push_back(std::move(command));
  }
  for (const auto& [relative, file] : oldFiles) {
    if (newFiles.count(relative) == 0) {
      result->notes.push_back(DisplayName(file.name.empty() ? relative.generic_string() : file.name) +
                              " is only in OLD_DIR; a package cannot delete it");
    }
  }
  if (options.progress != nullptr) options.progress->Clear();
  result->script = script.bytes();
  result->package = PackageBytes(result->script, kBestPackageLevel);
  return "";
}

std::string VerifyPackage(const BuildOptions& options, const std::vector<uint8_t>& script) {
  TemporaryFolder temporary;
  std::string error = temporary.Create();
  if (!error.empty()) return "cannot check the package: " + error;
  const fs::path install = temporary.path() / "install";
  std::error_code copyError;
  fs::copy(options.oldDir, install, fs::copy_options::recursive, copyError);
  if (copyError) return "cannot check the package: copying OLD_DIR: " + copyError.message();

  UpdateReport report;
  UpdateOptions hooks;
  if (options.progress != nullptr) {
    hooks.onProgress = ShowCheckStep;
    hooks.context = options.progress;
  }
  const int32_t applied =
      ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), EnginePath(install).c_str(), &report,
                        &hooks);
  if (options.progress != nullptr) options.progress->Clear();
  if (applied != kUpdateOk) {
    char reason[1024];
    DescribeUpdateFailure(report, reason, sizeof reason);
    return "the package does not apply to a copy of OLD_DIR: command " + std::to_string(report.commandIndex + 1) +
           " (" + DisplayName(report.targetName) + "): " + reason;
  }

  std::map<fs::path, FoundFile> newFiles;
  std::vector<std::string> ignored;
  error = ListFiles(options.newDir, &newFiles, &ignored);
  if (!error.empty()) return error;
  for (const auto& [relative, file] : newFiles) {
    std::vector<uint8_t> expected, actual;
    if (!ReadWholeFile(EnginePath(options.newDir / relative), &expected)) {
      return relative.generic_string() + " in NEW_DIR cannot be read";
    }
    if (!ReadWholeFile(EnginePath(install / relative), &actual)) {
      return "the package does not reproduce NEW_DIR: " + relative.generic_string() + " is missing after applying";
    }
    const std::string difference = CompareInstalledFiles(expected, actual);
    if (!difference.empty()) {
      return "the package does not reproduce NEW_DIR: " + relative.generic_string() + " differs after applying: " +
             difference;
    }
  }
  return "";
}

std::string BuildPackage(const BuildOptions& options, BuildResult* result) {
  const std::string error = PlanPackage(options, result);
  if (!error.empty()) return error;
  return VerifyPackage(options, result->script);
}
