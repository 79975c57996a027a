// korvane-pack inspect: what a package holds, command by command, without an
// installation. Damage is reported with where it lies.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "book/book_block.h"
#include "book/book_format.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dry_run.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "tools/script_reader.h"
#include "tools/seal_text.h"
#include "tools/signing_key.h"
#include "update/script_command.h"
#include "update/update_package.h"

namespace {

// Reads each package into memory once and prints its header sizes, its commands and whatever
// follows the compressed script. Inspect checks the header, unpacks the script and passes it to
// WalkScript, which calls back into InspectVisitor. The visitor gathers counts per block, adds
// them to the command's total and prints when the command ends. The seal is read last, because
// ReadSeal needs the number of commands found by the walk.
constexpr const char* kInspectUsage =
    "usage: korvane-pack inspect PACKAGE...\n"
    "\n"
    "Prints a package's framing (sizes and ratio) and each file command: its kind,\n"
    "backup and target names, and for books the keys touched and the entries set\n"
    "(inserted, or replacing an entry of the same identity: only the installed\n"
    "book tells which; see apply --dry-run) and deleted, per book or section; for\n"
    "raw files their size. A damaged package is reported with the place of the\n"
    "damage, and the exit status is then 1.\n";

// Serves both for one block and for the total of a command; section stays -1 where no section was
// set. The keys are kept in a set so that a key met in several records counts once: two records
// for one key give 1 key and 2 records.
struct BlockCounts {
  int32_t section = -1;
  std::set<std::pair<uint32_t, uint32_t>> keys;
  uint64_t set = 0, deleted = 0, records = 0;
};

// Relies on the order of the callbacks: OnCommand clears everything, OnBlock starts a block,
// OnRecord fills it, OnBlockEnd adds it to the total, and OnCommandEnd prints. A raw file brings
// only its size. Because each command is printed at its own end, the list can show the commands
// that were completed before a damaged place.
class InspectVisitor : public ScriptVisitor {
 public:
  // Clears all that the previous command left. Without this, its counts, sections or raw size
  // would show up in the next command's line.
  void OnCommand(const ScriptCommandHead& head) override {
    head_ = head;
    total_ = BlockCounts();
    blocks_.clear();
    rawSize_ = 0;
  }
  void OnBlock(int32_t section) override {
    block_ = BlockCounts();
    block_.section = section;
  }
  void OnRecord(const BookKey& key, const BookEntry* entries, int32_t count) override {
    block_.keys.insert({key.high, key.low});
    ++block_.records;
    // The conditional picks which counter to raise. A record of three entries, one of them a
    // deletion, adds 2 to set, 1 to deleted and 1 to records.
    for (int32_t i = 0; i < count; ++i) ++(IsDeletionEntry(entries[i]) ? block_.deleted : block_.set);
  }
  // The total merges the key sets instead of adding their sizes, so a key found in two sections
  // counts once: sections of 3 and 2 keys that share one give a total of 4. Blocks without records
  // are not listed. The move comes last because it empties block_, which OnBlock assigns anew.
  void OnBlockEnd(int32_t /*section*/) override {
    total_.keys.insert(block_.keys.begin(), block_.keys.end());
    total_.set += block_.set;
    total_.deleted += block_.deleted;
    total_.records += block_.records;
    if (block_.records > 0) blocks_.push_back(std::move(block_));
  }
  void OnRawFile(const uint8_t* /*content*/, uint32_t size) override { rawSize_ = size; }
  bool OnCommandEnd() override {
    printf("  %d. %-12s %s -> %s: ", static_cast<int>(head_.index + 1), CommandKindName(head_.kind),
           DisplayName(head_.backupName).c_str(), DisplayName(head_.targetName).c_str());
    if (head_.kind == kRawFileCommand) {
      printf("%" PRIu32 " bytes\n", rawSize_);
      return true;
    }
    printf("%s\n", Counts(total_).c_str());
    // Sections are listed only for a divided book; for a single book the total line is all that is
    // printed.
    if (head_.kind == kDividedBookCommand) {
      for (const BlockCounts& block : blocks_) {
        printf("       section %d: %s\n", static_cast<int>(block.section), Counts(block).c_str());
      }
    }
    return true;
  }

 private:
  static std::string Counts(const BlockCounts& counts) {
    return std::to_string(counts.keys.size()) + " keys, " + std::to_string(counts.set) + " entries set, " +
           std::to_string(counts.deleted) + " deleted, " + std::to_string(counts.records) + " records";
  }

  ScriptCommandHead head_;
  BlockCounts total_, block_;
  std::vector<BlockCounts> blocks_;
  uint32_t rawSize_ = 0;
};

// What follows the compressed script of the package `bytes`: the manifest
// and signature (verify checks them), or bytes that the updater does not read.
void PrintSeal(const uint8_t* bytes, uint32_t size, uint32_t extra, int32_t commands) {
  // The null key means that no publisher's key is compared here. The output names the id of the
  // signing key but does not say whether the signature holds.
  const SealReading seal = ReadSeal(bytes, size, commands, nullptr);
  if (!seal.problem.empty()) {
    printf("  %" PRIu32 " bytes after the data: %s\n", extra, seal.problem.c_str());
    return;
  }
  printf("  manifest: %s; %s\n", ManifestLine(seal.manifest).c_str(),
         seal.isSigned ? ("signed with key " + ShortKeyId(seal.keyId)).c_str() : "unsigned");
}

int Inspect(const std::string& path) {
  // Read once, as the updater reads it: the framing, the script and the seal
  // all come from these bytes.
  HeapBlock package;
  uint32_t fileSize = 0;
  UpdateReport report;
  const UpdateResult read = ReadUpdatePackageFile(path.c_str(), &package, &fileSize, &report);
  // A file that cannot be read gets a plain message of its own; other failures are described from
  // the report.
  if (read == kUpdatePackageMissing) return CliError(DisplayName(path) + ": cannot be read");
  if (read != kUpdateOk) return CliError(DisplayName(path) + ": " + DescribeUpdateFailureText(report));
  // This has to come before the header is read, since the two loads below touch bytes 0 to 7. It
  // also keeps the later subtraction of the header size from wrapping below zero.
  if (fileSize < kBlockHeaderSize) {
    return CliError(DisplayName(path) + ": damaged package: " + std::to_string(fileSize) +
                    " bytes, shorter than its 8-byte header");
  }
  // The header is two little-endian 32-bit numbers, the compressed size and then the script size.
  // The bytes 10 01 00 00 read as 272.
  const uint32_t compressed = LoadLe32(package.get());
  const uint32_t raw = LoadLe32(package.get() + 4);
  printf("%s: %" PRIu32 " bytes: compressed script %" PRIu32 " bytes, script %" PRIu32 " bytes",
         DisplayName(path).c_str(), fileSize, compressed, raw);
  // The test avoids a division by zero. A script of 1000 bytes packed into 400 prints a ratio of
  // 2.50.
  if (compressed > 0) printf(" (ratio %.2f)", static_cast<double>(raw) / compressed);
  printf("\n");
  // The sizes are flushed so that they appear before any error message about the data.
  fflush(stdout);

  HeapBlock script;
  uint32_t size = 0;
  if (ReadPackageScript(package.get(), fileSize, &script, &size, &report) != kUpdateOk) {
    return CliError(DisplayName(path) + ": " + DescribeUpdateFailureText(report));
  }
  // A wrong size in the header is only mentioned. The walk below uses the size that unpacking
  // really gave.
  if (size != raw) printf("  the data uncompresses to %" PRIu32 " bytes, not %" PRIu32 "\n", size, raw);
  InspectVisitor visitor;
  const ScriptWalk walk = WalkScript(script.get(), size, &visitor);
  fflush(stdout);
  // The commands printed during the walk stay visible above this message and help to place the
  // damage.
  if (!walk.error.empty()) return CliError(DisplayName(path) + ": damaged package data: " + DescribeScriptError(walk));
  printf("%d command%s%s%s\n", static_cast<int>(walk.commands), walk.commands == 1 ? "" : "s",
         walk.ending.empty() ? "" : "; ", walk.ending.c_str());
  // Subtracting the header from the file size avoids a sum that could overflow 32 bits when the
  // stated compressed size is huge. With a file of 1000 bytes and 900 compressed, 992 is more than
  // 900, so 92 bytes follow the data. When nothing follows, no seal line is printed.
  if (fileSize - kBlockHeaderSize > compressed) {
    PrintSeal(package.get(), fileSize, fileSize - kBlockHeaderSize - compressed, walk.commands);
  }
  return 0;
}

}  // namespace

// Handles the words from left to right, so packages named before a --help or an unknown option
// have already been inspected when the run ends there.
int RunInspectCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  if (args.Done()) return CliError("inspect: missing PACKAGE (see korvane-pack inspect --help)");
  int status = 0;
  while (!args.Done()) {
    const std::string word = args.Take();
    if (ArgCursor::IsHelp(word)) {
      fputs(kInspectUsage, stdout);
      return 0;
    }
    // A lone dash is not treated as an option and goes to Inspect as a file name.
    if (word.size() > 1 && word[0] == '-') return CliError("inspect: unknown option '" + DisplayName(word) + "'");
    // OR-ing the results keeps an earlier failure when a later package is sound, and the remaining
    // packages are still inspected.
    status |= Inspect(word);
  }
  return status;
}
