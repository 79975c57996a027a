// korvane-pack book: looking into book files.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

constexpr const char* kBookUsage =
    "usage: korvane-pack book dump FILE\n"
    "       korvane-pack book stat FILE...\n"
    "\n"
    "  dump   print a book file's blocks, keys and entries as text\n"
    "  stat   print a book file's counts, chain lengths and block sizes\n";

void DumpTable(const BookTable& table) {
  printf("  buckets %" PRIu32 ", keys %" PRId32 ", entries %" PRId32 "\n", table.bucketCount, table.nodeCount,
         table.entryCount);
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    for (const BookNode* node = table.buckets[b]; node != nullptr; node = node->next) {
      printf("  key %08" PRIx32 ":%08" PRIx32, node->high, node->low);
      for (int32_t i = 0; i < node->entryCount; ++i) {
        const BookEntry& e = node->entries[i];
        printf("  [id %u word %08" PRIx32 " value %" PRIu32 "]", EntryIdentity(e), e.word, e.value);
      }
      printf("\n");
    }
  }
}

int Dump(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return CliError(path + ": cannot be read");
  BookFile book;
  const std::string error = ParseBookFile(bytes, &book);
  if (!error.empty()) return CliError(path + ": " + error);
  printf("%s: %s book, %zu bytes\n", path.c_str(), LayoutName(book.layout), bytes.size());
  for (size_t i = 0; i < book.blocks.size(); ++i) {
    const BookBlockInfo& info = book.info[i];
    printf("%s %zu at offset %" PRIu32 ": compressed %" PRIu32 " bytes, raw %" PRIu32 " bytes\n",
           book.layout == BookLayout::kSingle ? "block" : "section", i, info.offset, info.compressedSize,
           info.rawSize);
    DumpTable(*book.blocks[i]);
  }
  return 0;
}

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
    ++totals->chainLengths[static_cast<uint32_t>(table.bucketNodeCounts[b])];
    for (const BookNode* node = table.buckets[b]; node != nullptr; node = node->next) {
      ++totals->entriesPerKey[node->entryCount];
    }
  }
}

template <typename Map>
void PrintDistribution(const char* label, const Map& counts) {
  printf("  %s:", label);
  for (const auto& [length, count] : counts) printf(" %lld:%llu", static_cast<long long>(length), static_cast<unsigned long long>(count));
  printf("\n");
}

int Stat(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return CliError(path + ": cannot be read");
  BookFile book;
  const std::string error = ParseBookFile(bytes, &book);
  if (!error.empty()) return CliError(path + ": " + error);
  Totals totals;
  for (size_t i = 0; i < book.blocks.size(); ++i) Accumulate(*book.blocks[i], book.info[i], &totals);
  printf("%s: %s book, %zu bytes, %zu block%s\n", path.c_str(), LayoutName(book.layout), bytes.size(),
         book.blocks.size(), book.blocks.size() == 1 ? "" : "s");
  printf("  buckets %llu, keys %llu, entries %llu\n", static_cast<unsigned long long>(totals.buckets),
         static_cast<unsigned long long>(totals.keys), static_cast<unsigned long long>(totals.entries));
  PrintDistribution("chain length (length:buckets)", totals.chainLengths);
  PrintDistribution("entries per key (entries:keys)", totals.entriesPerKey);
  printf("  compressed %llu bytes, raw %llu bytes\n", static_cast<unsigned long long>(totals.compressed),
         static_cast<unsigned long long>(totals.raw));
  if (book.blocks.size() > 1) {
    for (size_t i = 0; i < book.blocks.size(); ++i) {
      printf("  section %zu: keys %d, entries %d, compressed %u, raw %u\n", i, book.blocks[i]->nodeCount,
             book.blocks[i]->entryCount, book.info[i].compressedSize, book.info[i].rawSize);
    }
  }
  return 0;
}

}  // namespace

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
  if (action == "dump") {
    if (!args.Done() && ArgCursor::IsHelp(args.Peek())) {
      fputs(kBookUsage, stdout);
      return 0;
    }
    if (args.Done()) return CliError("book dump: missing FILE");
    const std::string path = args.Take();
    if (!args.Done()) return CliError("book dump: unexpected argument '" + args.Peek() + "'");
    return Dump(path);
  }
  if (action == "stat") {
    if (!args.Done() && ArgCursor::IsHelp(args.Peek())) {
      fputs(kBookUsage, stdout);
      return 0;
    }
    if (args.Done()) return CliError("book stat: missing FILE");
    int status = 0;
    while (!args.Done()) status |= Stat(args.Take());
    return status;
  }
  return CliError("book: unknown action '" + action + "' (see korvane-pack book --help)");
}
