// Blocks rebuilt with their new image compressed in pieces on several threads:
// the same book as the one-thread patcher makes, a stream that zlib reads, the
// same bytes for any number of threads, and the same failures.
#include "book/pieced_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tests/book/book_test_util.h"
#include "tests/book/patch_script.h"
#include "tools/book_gen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Patches `oldBlock` with `script` on the calling thread alone (threads 0)
// or in pieces on `threads` threads.
PatchedBlock Rebuild(const Bytes& oldBlock, const Bytes& script, int32_t threads, uint32_t pieceSize = kImagePieceSize,
                     size_t targetRoom = 0) {
  PieceOptions options;
  options.threads = threads;
  options.pieceSize = pieceSize;
  // A null options pointer selects the one-thread patcher, and pieceSize then has no effect. A
  // targetRoom of 0 stands for the default room, twice the old block plus 4096 bytes, so that an
  // empty block still gets some.
  return PatchInMemory(oldBlock, script, threads == 0 ? nullptr : &options,
                       targetRoom != 0 ? targetRoom : oldBlock.size() * 2 + 4096);
}

// The image of the book a block holds, as the project's loader reads it.
Bytes Loaded(const Bytes& block) {
  const std::unique_ptr<BookTable> table = LoadedBlock(block);
  // A block that the loader refuses gives an empty image, so the caller's comparison fails instead
  // of dereferencing null.
  return table ? BookImageBytes(*table) : Bytes();
}

struct Fixture {
  Bytes oldBlock;
  Bytes script;
  Bytes newImage;  // what patching must give
};

Fixture EditedBook(uint64_t seed, int32_t keys, double fraction) {
  std::mt19937_64 rng(seed);
  BookGenOptions options;
  // About three keys to a bucket; the added 1 keeps at least one bucket when there are fewer than
  // three keys. 40,000 keys give 13,334 buckets.
  options.bucketCount = static_cast<uint32_t>(keys / 3 + 1);
  options.keyCount = keys;
  BookModel book = GenerateBook(rng, options);
  Fixture f;
  // The order matters: the old block is taken before GenerateEdits changes the model through its
  // pointer, and the new image after it. Swapping them would make the old and the new book the
  // same.
  f.oldBlock = BookBlockBytes(book);
  f.script = PatchListBytes(GenerateEdits(rng, &book, fraction));
  f.newImage = book.Image();
  return f;
}

TEST(PiecedBlockTest, SameBookForAnyThreadsAndPieceSizes) {
  const Fixture f = EditedBook(31, 40'000, 0.03);
  const PatchedBlock one = Rebuild(f.oldBlock, f.script, 0);
  ASSERT_EQ(one.result, kBookOk);
  // Checks the one-thread result against the model first, so that the comparisons below do not
  // rest on two patchers sharing a mistake.
  ASSERT_EQ(UncompressBlock(one.block), f.newImage);

  for (uint32_t pieceSize : {kImagePieceSize, 40'000u, 5'000u}) {
    // Starts afresh for each piece size, since equal bytes are expected only between thread
    // counts, not between piece sizes.
    Bytes first;
    for (int32_t threads : {1, 2, 4}) {
      const std::string label = "pieces of " + std::to_string(pieceSize) + ", " + std::to_string(threads) + " threads";
      const PatchedBlock r = Rebuild(f.oldBlock, f.script, threads, pieceSize);
      ASSERT_EQ(r.result, kBookOk) << label;
      EXPECT_EQ(r.blockSize, r.block.size()) << label;
      // The header's first word is the compressed size without the header itself, the second the
      // size of the uncompressed image.
      EXPECT_EQ(LoadLe32(r.block.data()), r.block.size() - kBlockHeaderSize) << label;
      EXPECT_EQ(LoadLe32(r.block.data() + 4), f.newImage.size()) << label;
      EXPECT_EQ(UncompressBlock(r.block), f.newImage) << label;
      EXPECT_EQ(Loaded(r.block), f.newImage) << label;
      // Both inputs must be read to their very end, the list's terminator and the stream's last
      // byte included.
      EXPECT_EQ(r.scriptPosition, f.script.size()) << label;
      EXPECT_EQ(r.sourcePosition, f.oldBlock.size()) << label;
      // The pieces were cut: their stream is not one call's.
      EXPECT_TRUE(r.block != one.block) << label;
      // The run with one thread sets the reference that the runs with 2 and 4 must match byte for
      // byte.
      if (first.empty()) first = r.block;
      EXPECT_TRUE(r.block == first) << label << ": the bytes do not depend on the threads";
    }
    // The size limit holds for the default piece size alone. A one-call block of 100,000 bytes
    // allows 500 more.
    if (pieceSize == kImagePieceSize) {
      EXPECT_LE(first.size(), one.block.size() + one.block.size() / 200) << "within 0.5 % of one call";
    }
  }
}

TEST(PiecedBlockTest, BooksOfOnePieceAndOfNoEntries) {
  // Smaller than a piece: one entries piece, primed with the head's end.
  const Fixture small = EditedBook(5, 300, 0.1);
  // No entries at all: the entries' only piece is empty and ends the stream.
  const Bytes emptyBook = BookBlockBytes(BookModel(50));
  // Just the four terminator bytes: a valid list without records.
  const Bytes noEdits = ScriptBuilder().End().bytes();
  const Bytes emptyImage = BookModel(50).Image();
  // The cases hold references, so the byte strings must be named locals that outlive the loop, not
  // temporaries.
  struct Case {
    const char* label;
    const Bytes& block;
    const Bytes& script;
    const Bytes& image;
  } cases[] = {{"one piece", small.oldBlock, small.script, small.newImage},
               {"no entries", emptyBook, noEdits, emptyImage}};
  for (const Case& c : cases) {
    for (uint32_t pieceSize : {kImagePieceSize, 7u}) {
      const PatchedBlock r = Rebuild(c.block, c.script, 2, pieceSize);
      ASSERT_EQ(r.result, kBookOk) << c.label;
      EXPECT_EQ(UncompressBlock(r.block), c.image) << c.label << ", pieces of " << pieceSize;
      EXPECT_EQ(Loaded(r.block), c.image) << c.label << ", pieces of " << pieceSize;
    }
  }
}

TEST(PiecedBlockTest, FailuresAreThoseOfOneThread) {
  const Fixture f = EditedBook(17, 20'000, 0.02);
  const uint32_t compressedSize = LoadLe32(f.oldBlock.data());
  Bytes corruptFront = f.oldBlock;
  // Lies past the header, so both sizes still read correctly and the fault is in the compressed
  // data.
  corruptFront[kBlockHeaderSize + 20] ^= 0x55;
  // Damage among the entries, found only after the records have been read
  // and pieces compressed.
  Bytes corruptEnd = f.oldBlock;
  // Dividing first lands about 98 % of the way in: byte 98,000 of 100,000.
  corruptEnd[corruptEnd.size() / 50 * 49] ^= 0x55;
  Bytes badCheck = f.oldBlock;
  // A zlib stream ends with its Adler-32, so this spoils the checksum while the data before it
  // stays intact.
  badCheck.back() ^= 0x01;
  Bytes rawTooSmall = f.oldBlock;
  StoreLe32(rawTooSmall.data() + 4, LoadLe32(f.oldBlock.data() + 4) - 1);
  Bytes cutStream(f.oldBlock.begin(), f.oldBlock.end() - 10);
  // The header's size shrinks with the data, so the two still agree and the failure comes from the
  // stream ending early.
  StoreLe32(cutStream.data(), compressedSize - 10);
  const Bytes empty;
  // Drops the four-byte terminator and three bytes of what precedes it.
  const Bytes cutScript(f.script.begin(), f.script.end() - 7);
  BookModel full(1);
  // Puts ids 0 to 254 under one key, 255 entries in all. The overfull record then adds 300, which
  // is none of them, and so asks for a 256th.
  for (uint32_t id = 0; id < 255; ++id) full.Insert({100, 0}, {id, id});
  const Bytes fullBlock = BookBlockBytes(full);
  const Bytes overfull = ScriptBuilder().Record(100, 0, {{300, 8}}).End().bytes();

  // Where a case has both a damaged block and a cut list, the block's fault is the one expected,
  // even though the list may run out first.
  struct Case {
    const char* label;
    const Bytes& block;
    const Bytes& script;
    size_t targetRoom;  // 0: enough
    BookResult result;
  } cases[] = {
      {"data that does not uncompress", corruptFront, f.script, 0, kBookDamagedBlock},
      {"damage among the last entries", corruptEnd, f.script, 0, kBookDamagedBlock},
      {"a wrong Adler-32", badCheck, f.script, 0, kBookDamagedBlock},
      {"raw size below the data's", rawTooSmall, f.script, 0, kBookDamagedBlock},
      {"zlib stream cut short", cutStream, f.script, 0, kBookDamagedBlock},
      {"empty source", empty, f.script, 0, kBookBadBlockSizes},
      {"records cut short", f.oldBlock, cutScript, 0, kBookDamagedPatch},
      {"records cut short in a damaged block", corruptEnd, cutScript, 0, kBookDamagedBlock},
      {"a node of 256 entries", fullBlock, overfull, 0, kBookTooLarge},
      {"a target too small", f.oldBlock, f.script, 5000, kBookWriteFailed},
  };
  for (const Case& c : cases) {
    // The one-thread run must itself give the expected result before its script position serves as
    // the reference.
    const PatchedBlock one = Rebuild(c.block, c.script, 0, kImagePieceSize, c.targetRoom);
    ASSERT_EQ(one.result, c.result) << c.label;
    for (int32_t threads : {1, 3}) {
      // Pieces of 4,000 bytes cut this book many times, so that a failure can arrive while other
      // pieces are under way.
      const PatchedBlock r = Rebuild(c.block, c.script, threads, 4'000, c.targetRoom);
      EXPECT_EQ(r.result, c.result) << c.label << ", " << threads << " threads";
      EXPECT_EQ(r.scriptPosition, one.scriptPosition) << c.label << ", " << threads << " threads";
      // Any other failure must leave the target empty, even when it is found after pieces have
      // been compressed. A failed write is exempt from this check.
      if (c.result != kBookWriteFailed) {
        EXPECT_TRUE(r.block.empty()) << c.label << ", " << threads << " threads";
      }
    }
  }
}

}  // namespace
