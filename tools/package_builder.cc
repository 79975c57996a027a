/*
 * Compares two installation folders file by file and turns each difference into one command of an
 * update script, which it then compresses into a package. A changed book travels as patch records,
 * diffed block by block on several threads, as long as records can carry the change; otherwise the
 * whole file travels raw. The plan fills a BuildResult, and the check then applies that script to
 * a temporary copy of the old folder and compares the outcome with the new one. Functions that can
 * fail return a string, empty on success, and a caller must look at it before using what was
 * filled in.
 */
#include "tools/package_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/parallel_jobs.h"
#include "stream/byte_stream.h"
#include "tools/book_reader.h"
#include "tools/cli.h"
#include "tools/content_digest.h"
#include "tools/dry_run.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "tools/script_reader.h"
#include "update/script_command.h"
#include "update/sjis_path.h"
#include "update/update_journal.h"
#include "update/update_script.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 254;  // a name field holds 255 bytes with its NUL

// A file without a package name is no error by itself. PlanPackage quotes whyNoName only when the
// file differs and so needs a command.
struct FoundFile {
  fs::path relative;
  std::string name;  // the package name; empty when it has none
  std::string whyNoName;
};

// The regular files below `dir`, by relative path.
std::string ListFiles(const fs::path& dir, std::map<fs::path, FoundFile>* files, std::vector<std::string>* notes) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) return ShownPath(dir) + ": not a folder";
  fs::recursive_directory_iterator it(dir, error), end;
  // An error while walking ends the loop, and the test after it turns the error into the result,
  // so a folder that was listed only in part is not taken for a complete one.
  for (; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) continue;
    FoundFile file;
    file.relative = fs::relative(it->path(), dir, error);
    if (!it->is_regular_file(error)) {
      notes->push_back(ShownPath(file.relative) + " in " + ShownPath(dir) + " is not a regular file; left out");
      continue;
    }
    // The name is emptied on failure because an empty name is what the rest of the code tests for.
    if (!PackageNameOf(file.relative, &file.name, &file.whyNoName)) file.name.clear();
    (*files)[file.relative] = std::move(file);
  }
  if (error) return ShownPath(dir) + ": " + error.message();
  return "";
}

// The patch records of one book block, gathered from its differences; notes
// the first difference that no record can carry.
class RecordCollector {
 public:
  // Turns the change of one key into one KeyPatch: a deletion entry for each identity removed,
  // then the changed entries, then the added ones. With one entry removed, two changed and one
  // added, the record holds four entries. On false nothing has been recorded for this key, and
  // unpatchable() says why.
  bool Visit(const KeyChange& change) {
    // A key's low word opens each record, so a value that reads as the end of a list would cut the
    // list short at this key.
    if (!IsPatchableKey(change.key)) {
      unpatchable_ = "key " + KeyText(change.key) +
                     " changes, and no patch record can name a key whose low word is "
                     "0 to 63 or 0xFFFFFFFF";
      return false;
    }
    KeyPatch record;
    record.key = change.key;
    // Deletions first, so that a key never holds more entries on the way
    // than before or after.
    for (const BookEntry& gone : change.removed) {
      record.entries.push_back(DeletionEntry(EntryIdentity(gone)));
    }
    for (const std::vector<BookEntry>* list : {&change.changed, &change.added}) {
      for (const BookEntry& entry : *list) {
        // Stored in a record, such an entry would be taken as an order to delete, not as content
        // to add.
        if (IsDeletionEntry(entry)) {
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

  // Not const, so that DiffBlock can move the records out. The count in entries() is kept apart
  // and survives the move.
  PatchList& records() { return records_; }
  uint64_t entries() const { return entries_; }
  const std::string& unpatchable() const { return unpatchable_; }

 private:
  PatchList records_;
  uint64_t entries_ = 0;
  std::string unpatchable_;
};

// One block's share of a book diff.
struct BlockDiff {
  std::string error;  // why the file must travel whole; empty when it need not
  BookDiffSummary summary;
  PatchList records;
  uint64_t entries = 0;
};

// Loads the same block of both books and collects the records that lead from the old to the new. A
// non-empty error in the result sends the whole file as raw content, so damage and unsupported
// changes end the same way.
BlockDiff DiffBlock(BookFileBlocks& oldBook, BookFileBlocks& newBook, size_t index) {
  BlockDiff diff;
  std::unique_ptr<BookTable> before, after;
  std::string error = oldBook.Load(index, &before);
  if (!error.empty()) {
    diff.error = "the old book is damaged: " + error;
    return diff;
  }
  error = newBook.Load(index, &after);
  if (!error.empty()) {
    diff.error = "the new book is damaged: " + error;
    return diff;
  }
  // Patch records carry keys and entries but no bucket count, so a table of another size cannot be
  // reached with them.
  if (before->bucketCount != after->bucketCount) {
    diff.error = "the bucket count changes from " + std::to_string(before->bucketCount) + " to " +
                 std::to_string(after->bucketCount);
    return diff;
  }
  // The engine's searches rely on the chain order: a book out of order
  // cannot be patched faithfully.
  if (!KeepsChainOrder(*before) || !KeepsChainOrder(*after)) {
    diff.error = "a book has keys out of chain order";
    return diff;
  }
  RecordCollector collector;
  diff.summary = DiffBooks(*before, *after, [&collector](const KeyChange& change) { return collector.Visit(change); });
  if (!collector.unpatchable().empty()) {
    diff.error = collector.unpatchable();
  } else if (diff.summary.repeats) {
    diff.error = "a key holds one identity twice, which patch records cannot keep";
  }
  // The records are handed over even when an error is set. DiffBookFiles looks at the error first
  // and then drops them.
  diff.records = std::move(collector.records());
  diff.entries = collector.entries();
  return diff;
}

// The blocks of a book diffed on every processor: each job opens both files
// for itself and takes every jobs-th block. Job 0 runs on the calling thread
// and alone shows progress.
struct ParallelDiff {
  fs::path oldPath, newPath;
  std::vector<BlockDiff> blocks;
  int32_t jobs = 1;
  std::atomic<size_t> done{0};
  ProgressLine* progress = nullptr;
  std::string shownName;

  static void Job(void* context, int32_t job) {
    auto* self = static_cast<ParallelDiff*>(context);
    // Each job has its own pair of open books, so no two threads share a reader.
    BookFileBlocks oldBook, newBook;
    const std::string oldError = oldBook.Open(EnginePath(self->oldPath));
    const std::string newError = newBook.Open(EnginePath(self->newPath));
    // With 4 jobs, job 1 takes blocks 1, 5, 9 and so on. No block belongs to two jobs, so the
    // results need no lock; the counter `done` is the only thing several jobs write, and it is
    // atomic.
    for (size_t i = static_cast<size_t>(job); i < self->blocks.size(); i += static_cast<size_t>(self->jobs)) {
      if (!oldError.empty() || !newError.empty()) {
        // A book that does not open marks every block of this job, so the failure is found in
        // whatever order the blocks are read later.
        self->blocks[i].error =
            !oldError.empty() ? "the old book is damaged: " + oldError : "the new book is damaged: " + newError;
      } else {
        self->blocks[i] = DiffBlock(oldBook, newBook, i);
      }
      // Counts the blocks finished by all jobs together, so the number job 0 shows can jump by
      // more than one.
      const size_t finished = ++self->done;
      if (job == 0 && self->progress != nullptr && self->blocks.size() > 1) {
        self->progress->Show("comparing " + self->shownName + ": section " + std::to_string(finished) + " of " +
                             std::to_string(self->blocks.size()));
      }
    }
  }
};

// Diffs two book files block by block. Fills the command and `lists` (one
// list per block) and returns "", or why the new file must travel whole.
std::string DiffBookFiles(const fs::path& oldPath, const fs::path& newPath, const std::string& shownName,
                          ProgressLine* progress, BuiltCommand* command, std::vector<PatchList>* lists) {
  BookFileBlocks oldBook, newBook;
  std::string error = oldBook.Open(EnginePath(oldPath));
  if (!error.empty()) return "the old book is damaged: " + error;
  error = newBook.Open(EnginePath(newPath));
  if (!error.empty()) return "the new book is damaged: " + error;
  const BookLayout layout = newBook.layout();
  // Equal layouts are required before any block is compared, since block i has to mean the same
  // part of both books.
  if (oldBook.layout() != layout) {
    return std::string("the layout changes from ") + LayoutName(oldBook.layout()) + " to " + LayoutName(layout);
  }
  command->kind = layout == BookLayout::kSingle ? kSingleBookCommand : kDividedBookCommand;

  ParallelDiff diff;
  diff.oldPath = oldPath;
  diff.newPath = newPath;
  // Sized before the jobs start and not changed while they run: each job writes into its own
  // elements in place.
  diff.blocks.resize(newBook.count());
  // No more jobs than blocks, because a further one would open both files and find nothing to do.
  diff.jobs = std::min<int32_t>(CountProcessors(), static_cast<int32_t>(newBook.count()));
  diff.progress = progress;
  diff.shownName = shownName;
  RunJobs(ParallelDiff::Job, &diff, diff.jobs);

  // Goes through the results in block order, so the reason reported is that of the lowest failing
  // block, whichever thread finished first. On such a return the command and the lists are filled
  // in part, and PlanPackage resets the command for a raw file.
  for (size_t i = 0; i < diff.blocks.size(); ++i) {
    BlockDiff& block = diff.blocks[i];
    const std::string label = layout == BookLayout::kSingle ? "" : BlockLabel(layout, i) + ": ";
    if (!block.error.empty()) return label + block.error;
    command->total.Add(block.summary);
    if (!block.summary.Same()) {
      command->blocks.push_back({layout == BookLayout::kSingle ? -1 : static_cast<int32_t>(i), block.summary});
    }
    command->records += block.records.size();
    command->recordEntries += block.entries;
    // An unchanged block adds its empty list too. A divided book command has no section numbers,
    // so the position of a list is what ties it to its section.
    lists->push_back(std::move(block.records));
  }
  return "";
}

// True when both files hold the same bytes; read in pieces, never whole.
bool HoldSameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const uintmax_t size = fs::file_size(a, error);
  // Comparing sizes first spares reading files that cannot be equal. A file that cannot be
  // measured or opened counts as different, never as the same.
  if (error || fs::file_size(b, error) != size || error) return false;
  std::unique_ptr<FileStream> x(OpenFileStream(EnginePath(a).c_str(), kForReading));
  std::unique_ptr<FileStream> y(OpenFileStream(EnginePath(b).c_str(), kForReading));
  if (!x || !y) return false;
  std::vector<uint8_t> p(1 << 16), q(1 << 16);
  for (;;) {
    const int32_t n = x->Read(p.data(), static_cast<int32_t>(p.size()));
    // Both streams are asked for the same number of bytes, so different counts mean different
    // content or a failed read.
    if (y->Read(q.data(), static_cast<int32_t>(q.size())) != n) return false;
    // A count of 0 from both is the common end of the files and means equal; a negative count is a
    // read error and means not equal.
    if (n <= 0) return n == 0;
    if (memcmp(p.data(), q.data(), static_cast<size_t>(n)) != 0) return false;
  }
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
      // Returns false without an error when the name already exists, and then another name is
      // tried. The path is kept only for a folder made here, so the destructor cannot remove one
      // that was there before.
      if (fs::create_directory(candidate, error)) {
        path_ = candidate;
        return "";
      }
      if (error) return ShownPath(candidate) + ": " + error.message();
    }
    return "no fresh temporary folder in " + ShownPath(base);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Passes the engine's progress on to the ProgressLine that VerifyPackage sets as the context.
void ShowCheckStep(void* context, const UpdateProgress* step) {
  static_cast<ProgressLine*>(context)->ShowUpdateStep("checking the package", step->percent, step->targetName);
}

}  // namespace

// Tries the bytes first, which settles raw files and identical books cheaply. Only when both files
// carry the book magic can different bytes still count as equal, and then every block must match
// in bucket count and in content.
std::string CompareInstalledFiles(const fs::path& expected, const fs::path& actual) {
  if (HoldSameBytes(expected, actual)) return "";
  if (!FileHasBookMagic(EnginePath(expected)) || !FileHasBookMagic(EnginePath(actual))) return "its bytes differ";
  BookFileBlocks want, got;
  // An expected book that does not open has no content to compare, so the byte difference already
  // found stands.
  if (!want.Open(EnginePath(expected)).empty()) return "its bytes differ";
  const std::string error = got.Open(EnginePath(actual));
  if (!error.empty()) return "the book written is damaged: " + error;
  if (want.layout() != got.layout()) return "its layout differs";
  for (size_t i = 0; i < want.count(); ++i) {
    const std::string label = want.layout() == BookLayout::kSingle ? "" : BlockLabel(want.layout(), i) + ": ";
    std::unique_ptr<BookTable> a, b;
    if (!want.Load(i, &a).empty()) return label + "its bytes differ";
    const std::string damage = got.Load(i, &b);
    if (!damage.empty()) return label + "the book written is damaged: " + damage;
    if (a->bucketCount != b->bucketCount) return label + "its bucket count differs";
    std::string first;
    // Keeps the key of a difference for the message; a non-empty `first` is also what marks the
    // block as different.
    const BookDiffSummary summary = DiffBooks(*a, *b, [&first](const KeyChange& change) {
      first = "key " + KeyText(change.key) + " differs";
      return false;
    });
    if (!first.empty()) return label + first;
    // A repeated identity counts as a difference even when no key was reported as changed.
    if (summary.repeats) return label + "a key holds one identity twice";
  }
  return "";
}

// Decides for each file of the new folder, in path order, whether it needs no command, a book
// command or a raw one. The script grows along with the commands, so both have the same order. The
// first obstacle ends the plan, with the commands and notes gathered so far left in `result`.
std::string PlanPackage(const BuildOptions& options, BuildResult* result) {
  *result = BuildResult();
  if (options.backupSuffix.empty()) return "the backup suffix is empty: the backup would be the target itself";
  std::map<fs::path, FoundFile> oldFiles, newFiles;
  std::string error = ListFiles(options.oldDir, &oldFiles, &result->notes);
  if (error.empty()) error = ListFiles(options.newDir, &newFiles, &result->notes);
  if (!error.empty()) return error;

  // Every name either folder uses, for the backup names to keep clear of.
  std::set<std::string> taken;
  // Both folders count, because a backup must overwrite neither an installed file nor one that the
  // update brings. Names are compared by SameFileKey instead of by their plain bytes.
  for (const auto* files : {&oldFiles, &newFiles}) {
    for (const auto& [relative, file] : *files) {
      if (!file.name.empty()) taken.insert(SameFileKey(file.name));
    }
  }

  ScriptWriter script;
  for (const auto& [relative, file] : newFiles) {
    const std::string shown = (file.name.empty() ? ShownPath(relative) : DisplayName(file.name));
    const fs::path oldPath = options.oldDir / relative, newPath = options.newDir / relative;
    const bool hasOld = oldFiles.count(relative) != 0;
    // Comes before all checks of the name: an unchanged file needs no command, so a name that no
    // package could carry does not stop the build.
    if (hasOld && HoldSameBytes(oldPath, newPath)) {
      ++result->unchangedFiles;
      continue;
    }

    BuiltCommand command;
    if (file.name.empty()) return shown + ": a package cannot name this file: " + file.whyNoName;
    command.targetName = file.name;
    command.relative = relative;
    command.backupName = file.name + options.backupSuffix;
    // With the suffix ".bak" a target name of 250 bytes gives 254 and fits, while one of 251 gives
    // 255 and is refused. This also bounds the target name, which is shorter than its backup name.
    if (command.backupName.size() > kMaxNameBytes) {
      return shown + ": its backup name is longer than the " + std::to_string(kMaxNameBytes) + " bytes a package holds";
    }
    const NameVerdict verdict = JudgeCommandName(command.targetName.c_str());
    if (verdict != kNameUsable) return shown + ": the updater refuses this name: " + DescribeNameVerdict(verdict);
    if (!IsUsableCommandName(command.backupName.c_str())) {
      return shown + ": the backup suffix makes an unsafe name " + DisplayName(command.backupName);
    }
    // Without this test the backup of one file could replace another file of the installation.
    if (taken.count(SameFileKey(command.backupName)) != 0) {
      return shown + ": its backup name " + DisplayName(command.backupName) +
             " is a file of OLD_DIR or NEW_DIR; choose another --backup-suffix";
    }
    std::error_code ignored;
    // Only files below a subfolder are tested; a file at the top has the installation folder
    // itself as its parent.
    if (relative.has_parent_path() && !fs::is_directory(options.oldDir / relative.parent_path(), ignored)) {
      return shown + ": its folder is not in OLD_DIR, and a package cannot make folders";
    }

    std::vector<PatchList> lists;
    // An empty reason after these branches means a book command, and any text means that the whole
    // file travels.
    if (!hasOld) {
      command.reason = "new file";
    } else if (!FileHasBookMagic(EnginePath(oldPath)) || !FileHasBookMagic(EnginePath(newPath))) {
      command.reason = "not a book";
    } else {
      command.reason = DiffBookFiles(oldPath, newPath, DisplayName(file.name), options.progress, &command, &lists);
      // The books differ in bytes but not in content. The file counts as unchanged, and
      // CompareInstalledFiles later accepts the old bytes by the same measure.
      if (command.reason.empty() && command.total.Same()) {
        result->notes.push_back(shown + ": the same books in other bytes; no command needed");
        ++result->unchangedFiles;
        continue;
      }
    }
    if (!command.reason.empty()) {
      // The whole file travels; nothing of a book diff stays.
      command.kind = kRawFileCommand;
      command.total = BookDiffSummary();
      command.blocks.clear();
      command.records = command.recordEntries = 0;
      std::vector<uint8_t> newBytes;
      if (!ReadWholeFile(EnginePath(newPath), &newBytes)) return shown + " in NEW_DIR cannot be read";
      command.size = newBytes.size();
      // Tested before the content goes into the script, where its length is stored in 32 bits.
      if (newBytes.size() > kMaxRawSize) return shown + ": 2 GiB or more cannot travel in a package";
      script.RawFile(command.backupName, command.targetName, newBytes);
    } else if (command.kind == kSingleBookCommand) {
      // A single book has one block and therefore one list.
      script.SingleBook(command.backupName, command.targetName, lists[0]);
    } else {
      script.DividedBook(command.backupName, command.targetName, lists);
    }
    // Tested after each command, because files that each fit can exceed the limit together.
    // PackageBytes stores the script's size in 32 bits and relies on this.
    if (script.bytes().size() > kMaxRawSize) return "the script grows to 2 GiB or more; split the update";
    result->commands.push_back(std::move(command));
  }
  // Files missing from the new folder only produce a note. The plan still succeeds, and they stay
  // in place after an update.
  for (const auto& [relative, file] : oldFiles) {
    if (newFiles.count(relative) == 0) {
      result->notes.push_back((file.name.empty() ? ShownPath(relative) : DisplayName(file.name)) +
                              " is only in OLD_DIR; a package cannot delete it");
    }
  }
  if (options.progress != nullptr) options.progress->Clear();
  // Set only once every file has passed, so an earlier return leaves script and package empty.
  result->script = script.bytes();
  result->package = PackageBytes(result->script, kBestPackageLevel);
  if (result->package.empty()) return "out of memory while compressing the package";
  return "";
}

namespace {

// What each command reads in `oldDir` (its target there, or nothing) and what
// its target holds in `outcome`.
std::string DigestCommands(const fs::path& oldDir, const fs::path& outcome, const std::vector<BuiltCommand>& commands,
                           std::vector<CommandDigests>* digests) {
  // Digests are added in the order of the commands, so that entry i describes command i, as the
  // manifest expects.
  digests->clear();
  for (const BuiltCommand& command : commands) {
    CommandDigests digest;
    // The old folder still holds the state before the update, since the script was applied to a
    // copy. For a new file there is nothing at this path yet.
    std::string error = DigestInstalledFile(oldDir / command.relative, &digest.reads);
    if (error.empty()) error = DigestInstalledFile(outcome / command.relative, &digest.writes);
    if (!error.empty()) return DisplayName(command.targetName) + ": " + error;
    digests->push_back(digest);
  }
  return "";
}

}  // namespace

// Works on the uncompressed script, in four steps: copy the old folder, apply the script to the
// copy, compare every file of the new folder with it, and take digests if asked. `commands` is
// read only for the digests and must not be null when `digests` is given.
std::string VerifyPackage(const BuildOptions& options, const std::vector<uint8_t>& script,
                          const std::vector<BuiltCommand>* commands, std::vector<CommandDigests>* digests) {
  TemporaryFolder temporary;
  std::string error = temporary.Create();
  if (!error.empty()) return "cannot check the package: " + error;
  // A subfolder that does not exist yet, so the copy creates it with the contents of OLD_DIR
  // directly inside.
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
  const int32_t applied = ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()),
                                            EnginePath(install).c_str(), &report, &hooks);
  if (options.progress != nullptr) options.progress->Clear();
  if (applied != kUpdateOk) {
    // The index is shown one higher, so that index 0 reads as command 1.
    return "the package does not apply to a copy of OLD_DIR: command " + std::to_string(report.commandIndex + 1) +
           " (" + DisplayName(report.targetName) + "): " + DescribeUpdateFailureText(report);
  }

  std::map<fs::path, FoundFile> newFiles;
  // Notes about files left out are dropped here, as PlanPackage reports them already.
  std::vector<std::string> ignored;
  error = ListFiles(options.newDir, &newFiles, &ignored);
  if (!error.empty()) return error;
  // Includes the files that got no command, so a file wrongly taken as unchanged would show up
  // here. Files that only the old folder holds are not looked at.
  for (const auto& [relative, file] : newFiles) {
    std::error_code missing;
    if (!fs::is_regular_file(install / relative, missing)) {
      return "the package does not reproduce NEW_DIR: " + ShownPath(relative) + " is missing after applying";
    }
    const std::string difference = CompareInstalledFiles(options.newDir / relative, install / relative);
    if (!difference.empty()) {
      return "the package does not reproduce NEW_DIR: " + ShownPath(relative) +
             " differs after applying: " + difference;
    }
  }
  // Has to happen before the return destroys `temporary`, which removes the folder these digests
  // are read from.
  if (digests != nullptr) return DigestCommands(options.oldDir, install, *commands, digests);
  return "";
}

// When the check fails, `result` still holds the complete plan and package, so only the returned
// text tells whether the package may be used.
std::string BuildPackage(const BuildOptions& options, BuildResult* result) {
  const std::string error = PlanPackage(options, result);
  if (!error.empty()) return error;
  return VerifyPackage(options, result->script);
}
