// Random and mutated images and blocks, fed through the readers with a fixed
// seed. The sanitizer build runs this too: any read or write outside a buffer
// fails it there.
#include <gtest/gtest.h>

#include <random>

#include "book/book_block.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "tests/book/patch_script.h"
#include "tools/book_gen.h"

namespace {

// Works on its own copy and applies one to four random edits, stopping early once a cut has left
// nothing to edit. The result can equal the input, for instance when a byte is overwritten with
// its old value, so callers must not expect every mutated input to be rejected.
std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = rng() % bytes.size();
    switch (rng() % 4) {
      case 0:
        bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        bytes[at] = static_cast<uint8_t>(rng());
        break;
      case 2:
        // `at` is below the size, so this drops at least one byte, and all of them when it is 0.
        bytes.resize(at);
        break;
      default:
        bytes.insert(bytes.begin() + at, static_cast<uint8_t>(rng()));
        break;
    }
  }
  return bytes;
}

// Whatever loads must write back as a consistent image of its own counts.
void CheckLoaded(const BookTable* table) {
  // A rejected image is a valid outcome; only tables that did load are checked.
  if (table == nullptr) return;
  int32_t nodes = 0, entries = 0;
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    int32_t chain = 0;
    for (const BookNode* n = table->buckets[b]; n != nullptr; n = n->next, ++chain) {
      // A node without entries must not survive loading. A failed ASSERT leaves only this
      // function, so the caller's loop goes on to its next round.
      ASSERT_GT(n->entryCount, 0);
      entries += n->entryCount;
    }
    ASSERT_EQ(chain, table->bucketNodeCounts[b]);
    nodes += chain;
  }
  ASSERT_EQ(nodes, table->nodeCount);
  ASSERT_EQ(entries, table->entryCount);
}

TEST(BookRobustnessTest, MutatedImages) {
  std::mt19937_64 rng(2024);
  BookGenOptions options;
  options.keyCount = 40;
  options.bucketCount = 16;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> image;
    // Every tenth round uses up to 63 bytes made from scratch, about two thirds of them zero,
    // which makes small little-endian counts likelier and lets some inputs get further than the
    // header.
    if (round % 10 == 0) {
      image.resize(rng() % 64);
      for (uint8_t& b : image) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
    } else {
      image = Mutate(GenerateBook(rng, options).Image(), rng);
    }
    std::unique_ptr<BookTable> table(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
    CheckLoaded(table.get());
  }
}

TEST(BookRobustnessTest, MutatedBlocksAndScripts) {
  std::mt19937_64 rng(99);
  BookGenOptions options;
  options.keyCount = 30;
  options.bucketCount = 8;
  int patched = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> block = BookBlockBytes(GenerateBook(rng, options));
    ScriptBuilder builder;
    // Zero to four records, each with one entry to insert and one deletion. Identities come from 0
    // to 4 only, so both can name the same one.
    for (int r = static_cast<int>(rng() % 5); r > 0; --r) {
      builder.Record(64 + static_cast<uint32_t>(rng() % 200), static_cast<uint32_t>(rng() % 4),
                     {{static_cast<uint32_t>(rng() % 5), 1}, Deletion(static_cast<uint16_t>(rng() % 5))});
    }
    std::vector<uint8_t> script = builder.End().bytes();
    // Just one of the two inputs is mutated per round, so a failure is not a mix of both.
    if (round % 2 == 0)
      block = Mutate(block, rng);
    else
      script = Mutate(script, rng);

    MemoryStream scriptStream, source, target;
    scriptStream.Attach(script.data(), static_cast<uint32_t>(script.size()), kForReading);
    source.Attach(block.data(), static_cast<uint32_t>(block.size()), kForReading);
    std::vector<uint8_t> room(1 << 16);
    target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
    uint32_t written = 0;
    const BookResult result = PatchBookBlock(&scriptStream, &source, &target, &written);
    if (result == kBookOk) {
      ++patched;
      // The target was attached at position 0, so its position equals the number of bytes written.
      ASSERT_EQ(written, target.position);
      MemoryStream reread;
      reread.Attach(room.data(), target.position, kForReading);
      BookResult loaded = kBookOk;
      // A successful patch must produce a block that loads again, even when the input had been
      // mutated.
      std::unique_ptr<BookTable> table(LoadBookBlock(&reread, &loaded));
      ASSERT_NE(table, nullptr);
      CheckLoaded(table.get());
    } else {
      // A patch either succeeds or leaves the target untouched, so damage has to be found before
      // the first byte goes out.
      ASSERT_EQ(target.position, 0u) << "a failed patch wrote to its target";
      // Damaged input may surface only as one of these four results.
      ASSERT_TRUE(result == kBookDamagedBlock || result == kBookBadBlockSizes || result == kBookDamagedPatch ||
                  result == kBookTooLarge);
    }
  }
  // Mutated scripts mostly still patch; the run must have exercised both paths.
  EXPECT_GT(patched, 200);
  // At least one of the 2000 rounds must fail, or the checks on failed patches never ran.
  EXPECT_LT(patched, 2000);
}

}  // namespace
