// korvane-pack book: looking into book files.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "tools/book_diff.h"
#include "tools/book_reader.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/host.h"

namespace {

constexpr const char* kBookUsage =
    "usage: korvane-pack book dump FILE\n"
    "       korvane-pack book stat FILE...\n"
    "       korvane-pack book diff OLD NEW\n"
    "\n"
    "  dump   print a book file's blocks, keys and entries as text\n"
    "  stat   print a book file's bucket count, keys, entries, chain lengths\n"
    "         (length:buckets), entries per key (entries:keys), and the compressed\n"
    "         and raw size of each block\n"
    "  diff   print the keys and entries that differ between two book files, by\n"
    "         section when both are divided books; exits 0 when the books hold\n"
    "         the same keys and entries, 1 when they differ, 2 on trouble\n";

void PrintEntry(const BookEntry& e) {
  // No line break, since callers print several entries, or an old and a new one, on one line.
  printf("  [id %u word %08" PRIx32 " value %" PRIu32 "]", EntryIdentity(e), e.word, e.value);
}

// Prints keys bucket by bucket in chain order, not sorted over the whole table. An empty bucket
// prints nothing and shows only in the bucket count.
void DumpTable(const BookTable& table) {
  printf("  buckets %" PRIu32 ", keys %" PRId32 ", entries %" PRId32 "\n", table.bucketCount, table.nodeCount,
         table.entryCount);
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    for (const BookNode* node = table.buckets[b]; node != nullptr; node = node->next) {
      printf("  key %s", KeyText({node->low, node->high}).c_str());
      for (int32_t i = 0; i < node->entryCount; ++i) PrintEntry(node->entries[i]);
      printf("\n");
    }
  }
}

// A book file read whole, its blocks loaded one at a time.
struct OpenBook {
  // Must stay in place while blocks are being loaded, since the offsets are positions in these
  // bytes.
  std::vector<uint8_t> bytes;
  BookLayout layout = BookLayout::kSingle;
  std::vector<uint32_t> offsets;
};

// "" or the one-line error.
std::string Open(const std::string& path, OpenBook* book) {
  if (!ReadWholeFile(path, &book->bytes)) return DisplayName(path) + ": cannot be read";
  const std::string error = LocateBookBlocks(book->bytes, &book->layout, &book->offsets);
  return error.empty() ? "" : DisplayName(path) + ": " + error;
}

// Adds the path to a loading error, and the section for a divided book: "x.bin: section 5: book
// block is damaged", but "x.bin: book block is damaged" for a single one. `info` may be null;
// `index` must be below the number of offsets.
std::string LoadBlock(const std::string& path, const OpenBook& book, size_t index, std::unique_ptr<BookTable>* table,
                      BookBlockInfo* info) {
  const std::string error = LoadBookBlockAt(book.bytes, book.offsets[index], table, info);
  if (error.empty()) return "";
  return DisplayName(path) + ": " + (book.layout == BookLayout::kSingle ? "" : BlockLabel(book.layout, index) + ": ") +
         error;
}

// The whole file is read before anything is printed, so that a damaged book
// gives its one line of error and no partial dump.
int Dump(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return CliError(DisplayName(path) + ": cannot be read");
  BookFile book;
  const std::string error = ParseBookFile(bytes, &book);
  if (!error.empty()) return CliError(DisplayName(path) + ": " + error);
  printf("%s: %s book, %zu bytes\n", DisplayName(path).c_str(), LayoutName(book.layout), bytes.size());
  // ParseBookFile fills both lists together, so one index serves a block and its framing.
  for (size_t i = 0; i < book.blocks.size(); ++i) {
    const BookBlockInfo& info = book.info[i];
    printf("%s %zu at offset %" PRIu32 ": compressed %" PRIu32 " bytes, raw %" PRIu32 " bytes\n",
           book.layout == BookLayout::kSingle ? "block" : "section", i, info.offset, info.compressedSize, info.rawSize);
    DumpTable(*book.blocks[i]);
  }
  return 0;
}

// Sums over all blocks of one file, in 64 bits because up to 64 tables are added. The maps are
// ordered, which is what prints the distributions by ascending length.
struct Totals {
  uint64_t buckets = 0, keys = 0, entries = 0, compressed = 0, raw = 0;
  std::map<uint32_t, uint64_t> chainLengths;  // length -> buckets
  std::map<int32_t, uint64_t> entriesPerKey;  // entries -> keys
};

void Accumulate(const BookTable& table, const BookBlockInfo& info, Totals* totals) {
  totals->buckets += table.bucketCount;
  totals->keys += static_cast<uint32_t>(table.nodeCount);
  totals->entries += static_cast<uint32_t>(table.entryCount);
  totals->compressed += info.compressedSize;
  totals->raw += info.rawSize;
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    // Counts empty buckets too, under length 0: chains of 2, 0 and 2 nodes print as "0:1 2:2".
    ++totals->chainLengths[static_cast<uint32_t>(table.bucketNodeCounts[b])];
    for (const BookNode* node = table.buckets[b]; node != nullptr; node = node->next) {
      ++totals->entriesPerKey[node->entryCount];
    }
  }
}

// A template because the two maps have different key types, uint32_t and int32_t; both are widened
// to one type for printing.
template <typename Map>
void PrintDistribution(const char* label, const Map& counts) {
  printf("  %s:", label);
  for (const auto& [length, count] : counts) {
    printf(" %lld:%llu", static_cast<long long>(length), static_cast<unsigned long long>(count));
  }
  printf("\n");
}

// Loads one block at a time, adds it to the totals and frees its table before the next, so only
// the file's bytes and one table are held. Results are printed after the last block has loaded, so
// a damaged section gives one error and no partial statistics.
int Stat(const std::string& path) {
  OpenBook book;
  std::string error = Open(path, &book);
  if (!error.empty()) return CliError(error);
  Totals totals;
  std::vector<std::string> blockLines;
  ProgressLine progress;
  for (size_t i = 0; i < book.offsets.size(); ++i) {
    // A single book has one block, so there is nothing to count through.
    if (book.offsets.size() > 1) {
      progress.Show("reading " + DisplayName(path) + ": section " + std::to_string(i + 1) + " of " +
                    std::to_string(book.offsets.size()));
    }
    std::unique_ptr<BookTable> table;
    BookBlockInfo info;
    error = LoadBlock(path, book, i, &table, &info);
    if (!error.empty()) {
      // The error would otherwise be written onto the end of the progress text.
      progress.Clear();
      return CliError(error);
    }
    Accumulate(*table, info, &totals);
    char line[160];
    // snprintf cuts a line at the buffer's size instead of writing past it.
    snprintf(line, sizeof line, "  %s: buckets %" PRIu32 ", keys %d, entries %d, compressed %" PRIu32 ", raw %" PRIu32,
             BlockLabel(book.layout, i).c_str(), table->bucketCount, static_cast<int>(table->nodeCount),
             static_cast<int>(table->entryCount), info.compressedSize, info.rawSize);
    // Kept until the end because the totals, printed above these lines, are known only after the
    // last block.
    blockLines.push_back(line);
  }
  progress.Clear();
  printf("%s: %s book, %zu bytes, %zu block%s\n", DisplayName(path).c_str(), LayoutName(book.layout), book.bytes.size(),
         book.offsets.size(), book.offsets.size() == 1 ? "" : "s");
  printf("  buckets %llu, keys %llu, entries %llu\n", static_cast<unsigned long long>(totals.buckets),
         static_cast<unsigned long long>(totals.keys), static_cast<unsigned long long>(totals.entries));
  PrintDistribution("chain length (length:buckets)", totals.chainLengths);
  PrintDistribution("entries per key (entries:keys)", totals.entriesPerKey);
  printf("  compressed %llu bytes, raw %llu bytes\n", static_cast<unsigned long long>(totals.compressed),
         static_cast<unsigned long long>(totals.raw));
  for (const std::string& line : blockLines) printf("%s\n", line.c_str());
  return 0;
}

// Prints one differing key; `where` names the section, or is empty.
bool PrintChange(const std::string& where, const KeyChange& change) {
  printf("%skey %s", where.c_str(), KeyText(change.key).c_str());
  // A count of 0 on one side means that the key is missing there: none before makes it new, none
  // after makes it gone.
  if (change.oldCount == 0) printf(" (new)");
  if (change.newCount == 0) printf(" (gone)");
  printf("\n");
  for (const BookEntry& e : change.removed) {
    printf("    -");
    PrintEntry(e);
    printf("\n");
  }
  // `previous` and `changed` run in parallel: index i holds one entry before and after, printed as
  // "~ old -> new".
  for (size_t i = 0; i < change.changed.size(); ++i) {
    printf("    ~");
    PrintEntry(change.previous[i]);
    printf(" ->");
    PrintEntry(change.changed[i]);
    printf("\n");
  }
  for (const BookEntry& e : change.added) {
    printf("    +");
    PrintEntry(e);
    printf("\n");
  }
  return true;
}

// book diff's exit status on trouble, apart from 1 for "the books differ".
int DiffTrouble(const std::string& message) {
  CliError("book diff: " + message);
  return 2;
}

// Two books of one layout are compared block by block, holding one pair of tables at a time. Books
// of different layouts have no matching blocks, so all tables of both files are loaded and
// compared as two sets of keys. Trouble returns 2 at once, even after some differences have been
// printed.
int Diff(const std::string& oldPath, const std::string& newPath) {
  OpenBook before, after;
  std::string error = Open(oldPath, &before);
  // The second file is opened only if the first was, so the first error is the one reported.
  if (error.empty()) error = Open(newPath, &after);
  if (!error.empty()) return DiffTrouble(error);
  printf("%s (%s) -> %s (%s)\n", DisplayName(oldPath).c_str(), LayoutName(before.layout), DisplayName(newPath).c_str(),
         LayoutName(after.layout));
  BookDiffSummary total;
  bool bucketsDiffer = false;
  if (before.layout == after.layout) {
    // Equal layouts have equally many offsets, 1 or 64, so an index from the first file is valid
    // in the second.
    for (size_t i = 0; i < before.offsets.size(); ++i) {
      std::unique_ptr<BookTable> a, b;
      error = LoadBlock(oldPath, before, i, &a, nullptr);
      if (error.empty()) error = LoadBlock(newPath, after, i, &b, nullptr);
      if (!error.empty()) return DiffTrouble(error);
      const std::string where = before.layout == BookLayout::kSingle ? "" : BlockLabel(before.layout, i) + ": ";
      // Reported apart from the keys, because the same keys can be spread over a different number
      // of buckets.
      if (a->bucketCount != b->bucketCount) {
        printf("%sbucket count %" PRIu32 " -> %" PRIu32 "\n", where.c_str(), a->bucketCount, b->bucketCount);
        bucketsDiffer = true;  // the books differ even with the same keys
      }
      total.Add(DiffBooks(*a, *b, [&where](const KeyChange& change) { return PrintChange(where, change); }));
    }
  } else {
    // Different layouts: all keys of one file against all keys of the other.
    std::vector<std::unique_ptr<BookTable>> tables;
    // Borrowed pointers into `tables`, which owns every table until the comparison is done. When
    // `tables` grows, it moves its unique_ptrs but not the tables they own, so pointers taken
    // earlier stay valid.
    std::vector<const BookTable*> a, b;
    // The tuples hold addresses, so one loop loads both files without copying a book's bytes, and
    // each table goes to its own file's list.
    for (auto [book, path, side] : {std::make_tuple(&before, &oldPath, &a), std::make_tuple(&after, &newPath, &b)}) {
      for (size_t i = 0; i < book->offsets.size(); ++i) {
        tables.emplace_back();
        error = LoadBlock(*path, *book, i, &tables.back(), nullptr);
        // All blocks load before the comparison starts, so in this branch a damaged one is
        // reported before any key is printed.
        if (!error.empty()) return DiffTrouble(error);
        side->push_back(tables.back().get());
      }
    }
    total.Add(DiffKeySets(a, b, [](const KeyChange& change) { return PrintChange("", change); }));
  }
  if (total.repeats) printf("note: a key holds one identity twice, or a key stands twice\n");
  const bool same = total.Same() && before.layout == after.layout && !bucketsDiffer;
  printf("%s\n", same ? "no difference" : SummaryText(total).c_str());
  return same ? 0 : 1;
}

}  // namespace

// The first word is the action and the words after it are files. Without an action the usage goes
// to standard error with status 2; when help is asked for, it goes to standard output with status
// 0.
int RunBookCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  if (args.Done()) {
    fputs(kBookUsage, stderr);
    return 2;
  }
  const std::string action = args.Take();
  if (ArgCursor::IsHelp(action)) {
    fputs(kBookUsage, stdout);
    return 0;
  }
  // Covers "book dump --help". Only the word right after the action is tested; later ones are
  // taken as file names.
  if (TakeHelp(args, kBookUsage)) return 0;
  std::vector<std::string> files;
  while (!args.Done()) files.push_back(args.Take());
  if (action == "dump") {
    if (files.size() != 1) return CliError("book dump: takes one FILE");
    return Dump(files[0]);
  }
  if (action == "stat") {
    if (files.empty()) return CliError("book stat: missing FILE");
    int status = 0;
    // Goes on after a file that fails and keeps the failure: results 0, 1, 0 combine to 1.
    for (const std::string& file : files) status |= Stat(file);
    return status;
  }
  if (action == "diff") {
    // Uses DiffTrouble rather than CliError, because status 1 from diff means that the books
    // differ.
    if (files.size() != 2) return DiffTrouble("takes two files, OLD and NEW");
    return Diff(files[0], files[1]);
  }
  return CliError("book: unknown action '" + DisplayName(action) + "' (see korvane-pack book --help)");
}
