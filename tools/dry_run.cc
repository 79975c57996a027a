/*
 * Plays an update package against an installation folder in memory and reports what its commands
 * would do. DryRunPackage reads the package, inspects the folder, then builds, checks and weighs
 * the run plan, each step relying on the one before. WalkRunPlan then drives a DryRunVisitor,
 * which opens a line in OnCommand, counts changes block by block, and in OnCommandEnd hands the
 * lines over and stops the walk on a failure. Book changes are made to loaded tables that are
 * dropped after their block.
 */
#include "tools/dry_run.h"

#include <map>
#include <memory>

#include "book/book_block.h"
#include "stream/byte_stream.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "tools/script_reader.h"
#include "update/command_check.h"
#include "update/file_system.h"
#include "update/script_command.h"
#include "update/update_journal.h"
#include "update/update_package.h"
#include "update/update_transaction.h"

namespace {

// Tallies for one block or, summed with Add, for a whole command. A key touched in two sections
// counts once in each, so a command's total can exceed its number of distinct keys.
struct Counts {
  uint64_t keys = 0, inserted = 0, replaced = 0, deleted = 0, missed = 0, newKeys = 0, goneKeys = 0;
  void Add(const Counts& other) {
    keys += other.keys;
    inserted += other.inserted;
    replaced += other.replaced;
    deleted += other.deleted;
    missed += other.missed;
    newKeys += other.newKeys;
    goneKeys += other.goneKeys;
  }
  std::string Text() const {
    std::string text = std::to_string(inserted) + " entries inserted, " + std::to_string(replaced) + " replaced, " +
                       std::to_string(deleted) + " deleted";
    if (missed > 0) text += " (" + std::to_string(missed) + " deletions find nothing)";
    return std::to_string(keys) + " keys touched (" + std::to_string(newKeys) + " new, " + std::to_string(goneKeys) +
           " gone): " + text;
  }
};

// Walks the run plan against the folder as the engine would run it: what
// each command finds, earlier commands of the run counted, is the plan's.
class DryRunVisitor : public ScriptVisitor {
 public:
  DryRunVisitor(const RunPlan& plan, std::vector<std::string>* lines) : plan_(plan), lines_(lines) {}

  // Resets the per-command state, then settles what the plan and the disk can tell before any
  // record arrives. Only a book command that gets to the end has weighed_ set, with book_,
  // offsets_ and source_ filled. After an early return OnBlock loads no table, and without a table
  // OnRecord and OnBlockEnd do nothing.
  void OnCommand(const ScriptCommandHead& head) override {
    head_ = head;
    failure_.clear();
    total_ = Counts();
    weighed_ = false;
    rawSize_ = 0;
    book_.clear();
    offsets_.clear();
    line_ =
        std::to_string(head.index + 1) + ". " + CommandKindName(head.kind) + " " + DisplayName(head.targetName) + ": ";
    const PlannedCommand& command = plan_.commands[head.index];
    keepsTarget_ = command.keepsTarget;
    if (command.backupThere) {
      line_ += "backup " + DisplayName(head.backupName) + " exists already and stays; the target is written from it";
    } else if (command.targetThere) {
      line_ += "moves to backup " + DisplayName(head.backupName);
    } else {
      line_ += "no such file yet";
    }
    // The size comes later through OnRawFile, so OnCommandEnd completes this line.
    if (head.kind == kRawFileCommand) return;
    if (command.reads == kReadsNothing) {
      failure_ = "no backup and no target to read the book from";
      return;
    }
    const bool fromBackup = command.reads == kReadsBackup;
    const std::string& source = fromBackup ? head.backupName : head.targetName;
    // A result of zero or more is the index of the command whose output this one reads. The disk
    // does not hold that output in a dry run, so counts taken from the disk would be wrong. This
    // is no failure: failure_ stays empty and the walk goes on. Index 2 is shown as command 3.
    const int32_t writer = ReadsWhatCommandLeft(command);
    if (writer >= 0) {
      line_ += "; reads " + DisplayName(source) + " as command " + std::to_string(writer + 1) +
               " leaves it, so its entries are not weighed here";
      return;
    }
    const std::string sourcePath = fromBackup ? command.paths.backup.get() : command.paths.target.get();
    if (!ReadWholeFile(sourcePath, &book_)) {
      failure_ = DisplayName(source) + " cannot be read";
      return;
    }
    BookLayout layout;
    const std::string error = LocateBookBlocks(book_, &layout, &offsets_);
    if (!error.empty()) {
      failure_ = DisplayName(source) + ": " + error;
      return;
    }
    // Both sides are true for a single book with its command and both false for a divided book
    // with its own, so they differ exactly on a mismatch.
    if ((layout == BookLayout::kSingle) != (head.kind == kSingleBookCommand)) {
      failure_ = DisplayName(source) + " is a " + LayoutName(layout) + " book, but the command patches a " +
                 (head.kind == kSingleBookCommand ? "JoSeKi5" : "JSKDIV1") + " book";
      return;
    }
    source_ = source;
    weighed_ = true;
  }

  void OnBlock(int32_t section) override {
    table_.reset();
    block_ = Counts();
    if (!weighed_ || !failure_.empty()) return;
    // A negative section stands for a single book's only block, which uses the first offset;
    // section 3 uses offsets_[3].
    const size_t index = section < 0 ? 0 : static_cast<size_t>(section);
    const std::string error = LoadBookBlockAt(book_, offsets_[index], &table_, nullptr);
    if (!error.empty()) {
      failure_ = DisplayName(source_) + (section < 0 ? "" : " section " + std::to_string(section)) + ": " + error;
    }
    touched_.clear();
  }

  void OnRecord(const BookKey& key, const BookEntry* entries, int32_t count) override {
    if (!table_) return;
    // emplace keeps the value stored first, so when a key comes again in the block, its state from
    // before the block's changes is not overwritten.
    touched_.emplace(std::make_pair(key.high, key.low), table_->Find(key) != nullptr);
    for (int32_t i = 0; i < count; ++i) {
      // Remove and Insert really change the loaded table, so each entry is counted against what
      // the earlier ones left behind.
      if (IsDeletionEntry(entries[i])) {
        ++(table_->Remove(key, entries[i]) == kRemoved ? block_.deleted : block_.missed);
        continue;
      }
      switch (table_->Insert(key, entries[i])) {
        case kInsertReplaced:
          ++block_.replaced;
          break;
        case kInsertAppended:
        case kInsertNewKey:
          ++block_.inserted;
          break;
        case kInsertFailed:
          failure_ = "out of memory";
          break;
      }
    }
  }

  void OnBlockEnd(int32_t section) override {
    if (!table_) return;
    block_.keys = touched_.size();
    // Compares the state before the block with the state after all its records. A key that was
    // absent, gets one entry and loses it again adds 1 to inserted and 1 to deleted, but nothing
    // to newKeys or goneKeys. The pair holds high first, hence the swap for Find.
    for (const auto& [key, heldBefore] : touched_) {
      const bool heldAfter = table_->Find({key.second, key.first}) != nullptr;
      if (heldAfter && !heldBefore) ++block_.newKeys;
      if (heldBefore && !heldAfter) ++block_.goneKeys;
    }
    // Judged on the finished table, since deletions may make up for insertions. An earlier failure
    // keeps its text.
    if (!table_->FitsImage() && failure_.empty()) {
      failure_ = (section < 0 ? std::string("the book") : "section " + std::to_string(section)) +
                 " would exceed what a book image can hold";
    }
    // A single book needs no line here because the command's total says the same; untouched
    // sections are left out.
    if (section >= 0 && block_.keys > 0) {
      sections_.push_back("     section " + std::to_string(section) + ": " + block_.Text());
    }
    total_.Add(block_);
    table_.reset();
  }

  void OnRawFile(const uint8_t* /*content*/, uint32_t size) override { rawSize_ = size; }

  // Returning false stops the walk, and DryRunPackage then takes the reason from failure() and the
  // command from head(). The lines are handed over on failure too, so the listing ends with the
  // failing command. sections_ is emptied here because OnCommand does not reset it.
  bool OnCommandEnd() override {
    if (failure_.empty()) {
      if (head_.kind == kRawFileCommand && keepsTarget_) {
        // Replaces the line instead of extending it: the move to a backup that OnCommand announced
        // does not take place.
        line_ = std::to_string(head_.index + 1) + ". " + CommandKindName(head_.kind) + " " +
                DisplayName(head_.targetName) + ": holds these " + std::to_string(rawSize_) +
                " bytes already and has no backup, so it stays as it is";
      } else if (head_.kind == kRawFileCommand) {
        line_ += "; writes " + std::to_string(rawSize_) + " bytes";
      } else if (weighed_) {
        line_ += "; " + total_.Text();
      }
    }
    lines_->push_back(line_);
    lines_->insert(lines_->end(), sections_.begin(), sections_.end());
    sections_.clear();
    return failure_.empty();
  }

  const std::string& failure() const { return failure_; }
  const ScriptCommandHead& head() const { return head_; }

 private:
  // Held by reference, so the plan must outlive the visitor; lines_ likewise belongs to the
  // caller.
  const RunPlan& plan_;
  std::vector<std::string>* lines_;
  ScriptCommandHead head_;
  std::string line_, failure_, source_;
  std::vector<std::string> sections_;
  std::vector<uint8_t> book_;
  std::vector<uint32_t> offsets_;
  // True once book_ is read, its blocks are located and its layout suits the command.
  bool weighed_ = false;
  std::unique_ptr<BookTable> table_;
  // The keys of the current block that records touch, and whether the book
  // held each before its first record.
  std::map<std::pair<uint32_t, uint32_t>, bool> touched_;
  Counts total_, block_;
  uint32_t rawSize_ = 0;
  bool keepsTarget_ = false;  // the plan's: the target holds the content already
};

}  // namespace

std::string DryRunPackage(const std::string& packagePath, const std::string& installDir,
                          std::vector<std::string>* lines) {
  HeapBlock script;
  uint32_t size = 0;
  UpdateReport report;
  if (ReadUpdatePackage(packagePath.c_str(), &script, &size, &report) != kUpdateOk) {
    return DescribeUpdateFailureText(report);
  }
  // What the real run would find before its first command: the folder's lock
  // and an interrupted run's journal, then the names and paths it refuses.
  bool interrupted = false;
  if (InspectUpdateFolder(installDir.c_str(), &report, &interrupted) != kUpdateOk)
    return DescribeRunFailure(report, true);
  if (interrupted) {
    lines->push_back(std::string("an interrupted update left ") + kJournalName +
                     ": it is undone first, and the files are weighed here as they are now");
  }
  RunPlan plan;
  if (ReadRunPlan(script.get(), size, installDir.c_str(), &plan) != 0) return "out of memory";
  if (CheckCommandsBeforeRun(plan, installDir.c_str(), HoldWait(), &report) != kUpdateOk) {
    return DescribeRunFailure(report, true);
  }
  WeighRunPlan(&plan);
  DryRunVisitor visitor(plan, lines);
  const ScriptWalk walk = WalkRunPlan(plan, script.get(), &visitor);
  // An error means the script data itself could not be walked; stopped means OnCommandEnd returned
  // false. Lines appended before either stay in `lines`.
  if (!walk.error.empty()) return "damaged package data: " + DescribeScriptError(walk);
  if (walk.stopped) {
    return "command " + std::to_string(visitor.head().index + 1) + " (" + DisplayName(visitor.head().targetName) +
           ") would fail: " + visitor.failure();
  }
  return "";
}

std::string DescribeUpdateFailureText(const UpdateReport& report) {
  char reason[4096];
  // DisplayName builds its own string, so the result does not depend on the local buffer.
  return DisplayName(DescribeUpdateFailure(report, reason, sizeof reason));
}

std::string DescribeRunFailure(const UpdateReport& report, bool wouldFail) {
  char folder[2048];
  const std::string reason = DescribeUpdateFailureText(report);
  const std::string folderText = DisplayName(DescribeFolderState(report, folder, sizeof folder));
  std::string where;
  // A negative index means that no single command is to blame, and the line then starts with the
  // reason. Index 0 prints as command 1.
  if (report.commandIndex >= 0) {
    where = "command " + std::to_string(report.commandIndex + 1) + " (" + DisplayName(report.targetName) + ")" +
            (wouldFail ? " would fail: " : ": ");
  }
  return where + reason + "; " + folderText;
}
