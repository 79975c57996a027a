// korvane-pack book: looking into book files.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

constexpr const char* kBookUsage =
    "usage: korvane-pack book dump FILE\n"
    "\n"
    "  dump   print a book file's blocks, keys and entries as text\n";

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
  return CliError("book: unknown action '" + action + "' (see korvane-pack book --help)");
}
