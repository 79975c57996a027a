/*
 * Runs the block patcher over in-memory blocks and scripts and checks what it writes. A test
 * builds an old block from a BookModel and a list of records with ScriptBuilder, passes both to
 * Patch, then looks at the result code, the stream positions and the new block. The new block is
 * read back as a table or compared byte for byte with the block made from a model. Many tests
 * start from SampleBook and rely on its two keys, three entries and unsorted order.
 */
#include "book/book_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "book/block_sink.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tests/book/book_test_util.h"
#include "tests/book/patch_script.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"

namespace {

using EntryList = std::vector<std::pair<uint32_t, uint32_t>>;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return LoadLe32(b.data() + at); }

// One patch run over in-memory streams, with the new block's book when it
// loads.
struct Patched : PatchedBlock {
  // Null unless the patch succeeded, so a test must assert `result` before it looks anything up in
  // the table.
  std::unique_ptr<BookTable> table;
};

// Fills the PatchedBlock part of `out` through the base-class reference, then loads the new block
// only on kBookOk. `targetRoom` bounds the bytes the target can take; the default of 1 MiB is
// ample for the small books here.
Patched Patch(const std::vector<uint8_t>& oldBlock, const std::vector<uint8_t>& script, size_t targetRoom = 1 << 20) {
  Patched out;
  static_cast<PatchedBlock&>(out) = PatchInMemory(oldBlock, script, nullptr, targetRoom);
  if (out.result == kBookOk) out.table = LoadedBlock(out.block);
  return out;
}

// Key (100, 7) gets identity 9 before 5 on purpose: a patch that changes no entry must still write
// them as 5, 9, which shows that sorting happens. Key (200, 7) is the bystander whose single entry
// must survive every patch of the first key.
BookModel SampleBook() {
  BookModel book(4);
  book.Insert({100, 7}, {9, 900});
  book.Insert({100, 7}, {5, 500});
  book.Insert({200, 7}, {1, 100});
  return book;
}

TEST(CompressedRoomTest, Formula) {
  // The cases fit image + image / 500 + 12 in whole numbers: 499 gives 499 + 0 + 12 = 511, while
  // 500 gives 500 + 1 + 12 = 513, so the pair pins the step.
  const std::pair<uint32_t, uint64_t> cases[] = {{18, 30}, {499, 511}, {500, 513}, {1000, 1014}, {0, 12}};
  for (const auto& [image, room] : cases) EXPECT_EQ(CompressedRoom(image), room) << image;
}

TEST(PatchBookBlockTest, TerminatorOnlyRewritesSortedAndRecompressed) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  const std::vector<uint8_t> script = ScriptBuilder().End(0).bytes();
  Patched p = Patch(oldBlock, script);
  ASSERT_EQ(p.result, kBookOk);
  EXPECT_EQ(p.blockSize, p.block.size());
  // The first header word counts the compressed data alone, without the 8 header bytes; the second
  // is the length of the uncompressed image.
  EXPECT_EQ(Le32(p.block, 0) + 8, p.block.size());
  ASSERT_NE(p.table, nullptr);
  EXPECT_EQ(Le32(p.block, 4), p.table->ImageSize());
  EXPECT_EQ(Entries(FindNode(*p.table, 100, 7)), (EntryList{{5, 500}, {9, 900}}));
  EXPECT_EQ(p.scriptPosition, 4u);
  EXPECT_EQ(p.sourcePosition, oldBlock.size());
  // The data is one compress() call at zlib's default level over exactly
  // that image.
  BookModel sorted = SampleBook();
  sorted.SortEntries();
  EXPECT_EQ(p.block, BookBlockBytes(sorted));
}

TEST(PatchBookBlockTest, TerminatorsAndRecordStarts) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  struct Case {
    uint32_t low;
    bool beginsRecord;
  } cases[] = {{0, false}, {63, false}, {0xFFFFFFFF, false}, {64, true}, {0xFFFFFFFE, true}};
  // A first word below 64 or equal to FFFFFFFF ends the list, and 64 to FFFFFFFE begins a record.
  // At a terminator only that word is consumed, so the position stays at 4 although the rest of
  // the record follows it.
  for (const Case& c : cases) {
    const std::vector<uint8_t> script = ScriptBuilder().Record(c.low, 3, {{4, 44}}).End().bytes();
    Patched p = Patch(oldBlock, script);
    ASSERT_EQ(p.result, kBookOk) << c.low;
    EXPECT_EQ(FindNode(*p.table, c.low, 3) != nullptr, c.beginsRecord) << c.low;
    EXPECT_EQ(p.scriptPosition, c.beginsRecord ? script.size() : 4u) << c.low;
  }
}

TEST(PatchBookBlockTest, InsertReplaceAndDelete) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  // An identity is the low 16 bits of an entry's first word, so FFFF0009 replaces the entry of
  // identity 9, and 00020006 sorts between 5 and 9. Only a high half of FFFF together with the
  // value FFFFFFFF deletes; the second and third cases each miss one half of that.
  struct Case {
    const char* label;
    std::vector<BookEntry> entries;
    EntryList expected;  // key (100, 7) afterwards
  } cases[] = {
      {"deletion entry removes identity 9", {Deletion(9)}, {{5, 500}}},
      {"value FFFFFFFE is an insert", {{0xFFFF0009, 0xFFFFFFFE}}, {{5, 500}, {0xFFFF0009, 0xFFFFFFFE}}},
      {"high half FFFE is an insert", {{0xFFFE0009, 0xFFFFFFFF}}, {{5, 500}, {0xFFFE0009, 0xFFFFFFFF}}},
      {"new identity is appended, then sorted", {{0x00020006, 1}}, {{5, 500}, {0x00020006, 1}, {9, 900}}},
      {"deleting an absent identity changes nothing", {Deletion(77)}, {{5, 500}, {9, 900}}},
      {"entries apply in order", {{0x00010003, 1}, Deletion(3)}, {{5, 500}, {9, 900}}},
      {"all entries deleted removes the key", {Deletion(5), Deletion(9)}, {}},
  };
  for (const Case& c : cases) {
    Patched p = Patch(oldBlock, ScriptBuilder().Record(100, 7, c.entries).End().bytes());
    ASSERT_EQ(p.result, kBookOk) << c.label;
    EXPECT_EQ(Entries(FindNode(*p.table, 100, 7)), c.expected) << c.label;
    // The extra one is the untouched entry of key (200, 7).
    EXPECT_EQ(p.table->entryCount, static_cast<int32_t>(c.expected.size()) + 1) << c.label;
  }
}

TEST(PatchBookBlockTest, RecordsThatChangeNothing) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  // A record with no entries does not create its key; a deletion under an
  // absent key changes nothing.
  Patched p = Patch(oldBlock, ScriptBuilder().Record(300, 1, {}).Record(400, 1, {Deletion(1)}).End(5).bytes());
  ASSERT_EQ(p.result, kBookOk);
  EXPECT_EQ(FindNode(*p.table, 300, 1), nullptr);
  EXPECT_EQ(p.table->nodeCount, 2);
  EXPECT_EQ(p.table->entryCount, 3);
}

TEST(PatchBookBlockTest, ScriptEndingAfterARecordEndsTheList) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  // No End() here: running out of script exactly between two records counts as the end of the
  // list, unlike a cut inside an entry, which fails.
  Patched p = Patch(oldBlock, ScriptBuilder().Record(500, 1, {{1, 1}}).bytes());
  ASSERT_EQ(p.result, kBookOk);
  EXPECT_NE(FindNode(*p.table, 500, 1), nullptr);
}

TEST(PatchBookBlockTest, RawSizeWrittenIsTheNewImageLength) {
  // The old header claims more raw bytes than the data holds: still readable,
  // and the new header carries the true length.
  std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  const uint32_t realRaw = Le32(oldBlock, 4);
  // Only the lowest byte is replaced, so the claim grows by 100 as long as that byte of `realRaw`
  // is at most 155; a changed SampleBook has to keep to this.
  oldBlock[4] = static_cast<uint8_t>(realRaw + 100);
  Patched p = Patch(oldBlock, ScriptBuilder().End().bytes());
  ASSERT_EQ(p.result, kBookOk);
  EXPECT_EQ(Le32(p.block, 4), realRaw);
}

// Takes `rawSize` from the caller rather than from `data`, and accepts any bytes as the image, so
// a block can uncompress properly and still fail to load.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& data, uint32_t rawSize) {
  std::vector<uint8_t> out(compressBound(data.size()));
  uLongf length = out.size();
  compress(out.data(), &length, data.data(), data.size());
  out.resize(length);
  std::vector<uint8_t> block = ScriptBuilder().U32(static_cast<uint32_t>(length)).U32(rawSize).bytes();
  block.insert(block.end(), out.begin(), out.end());
  return block;
}

TEST(PatchBookBlockTest, FailuresWriteNothing) {
  const std::vector<uint8_t> good = BookBlockBytes(SampleBook());
  const uint32_t raw = Le32(good, 4);
  std::vector<uint8_t> corrupt = good;
  // Byte 12 lies past the 8 header bytes, inside the zlib stream.
  corrupt[12] ^= 0x55;
  std::vector<uint8_t> cutData(good.begin(), good.end() - 3);
  std::vector<uint8_t> cutStream(cutData);
  // Lowers the stated size by the 3 bytes cut off, so the size check passes and the failure comes
  // from zlib; `cutData` keeps the old size and fails earlier.
  cutStream[0] = static_cast<uint8_t>(cutStream[0] - 3);
  std::vector<uint8_t> hugeCompressed = good;
  hugeCompressed[3] = 0x7F;
  std::vector<uint8_t> hugeRaw = good;
  hugeRaw[4] = hugeRaw[5] = hugeRaw[6] = hugeRaw[7] = 0xFF;
  std::vector<uint8_t> smallRaw = good;
  smallRaw[4] = static_cast<uint8_t>(raw - 1);
  const std::vector<uint8_t> noImage = Compressed(Hex("00000000 00000000 00000000"), 12);

  const std::vector<uint8_t> empty;
  const std::vector<uint8_t> endOnly = ScriptBuilder().End().bytes();
  // The record promises two entries, but the second has only 5 of its 8 bytes: its first word and
  // one byte of its value.
  std::vector<uint8_t> cutEntry = ScriptBuilder().U32(100).U32(7).U8(2).U32(1).U32(2).U32(3).bytes();
  cutEntry.push_back(0);

  struct Case {
    const char* label;
    const std::vector<uint8_t>& block;
    const std::vector<uint8_t>& script;
    int32_t result;
    bool scriptUntouched;
  } cases[] = {
      {"data does not uncompress", corrupt, endOnly, kBookDamagedBlock, true},
      {"data cut short", cutData, endOnly, kBookBadBlockSizes, true},
      {"zlib stream cut short", cutStream, endOnly, kBookDamagedBlock, true},
      {"compressed size beyond the data", hugeCompressed, endOnly, kBookBadBlockSizes, true},
      {"absurd raw size", hugeRaw, endOnly, kBookBadBlockSizes, true},
      {"raw size too small for the data", smallRaw, endOnly, kBookDamagedBlock, true},
      {"image does not load", noImage, endOnly, kBookDamagedBlock, true},
      {"empty source", empty, endOnly, kBookBadBlockSizes, true},
      {"entry cut short", good, cutEntry, kBookDamagedPatch, false},
  };
  for (const Case& c : cases) {
    Patched p = Patch(c.block, c.script);
    EXPECT_EQ(p.result, c.result) << c.label;
    EXPECT_TRUE(p.block.empty()) << c.label;
    // A bad old block is refused before any of the script is read; only the cut entry is found
    // while reading it.
    if (c.scriptUntouched) {
      EXPECT_EQ(p.scriptPosition, 0u) << c.label;
    }
  }
}

TEST(PatchBookBlockTest, TablesBeyondTheImageFormatFail) {
  BookModel full(1);
  // Fills one key with 255 entries, identities 0 to 254. Identity 7 then replaces an entry and the
  // count stays at 255, while identity 300 would be the 256th and is refused.
  for (uint32_t id = 0; id < 255; ++id) full.Insert({100, 0}, {id, id});
  const std::vector<uint8_t> oldBlock = BookBlockBytes(full);
  Patched ok = Patch(oldBlock, ScriptBuilder().Record(100, 0, {{7, 8}}).End().bytes());
  EXPECT_EQ(ok.result, kBookOk);
  Patched over = Patch(oldBlock, ScriptBuilder().Record(100, 0, {{300, 8}}).End().bytes());
  EXPECT_EQ(over.result, kBookTooLarge);
  EXPECT_TRUE(over.block.empty());
}

TEST(PatchBookBlockTest, ShortTargetIsAWriteFailure) {
  const std::vector<uint8_t> oldBlock = BookBlockBytes(SampleBook());
  // Twenty bytes hold the 8-byte header and little of the data, so the target runs out during
  // writing.
  Patched p = Patch(oldBlock, ScriptBuilder().End().bytes(), 20);
  EXPECT_EQ(p.result, kBookWriteFailed);
}

// Patching a generated book with random records gives the very block that
// the model makes of the same records: its book, sorted, compressed by one
// compress() call.
TEST(PatchBookBlockTest, MatchesTheModel) {
  // A fixed seed makes each run draw the same numbers, so a failing round can be repeated.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 10; ++round) {
    BookModel book = GenerateBook(rng, BookGenOptions{});
    const std::vector<uint8_t> oldBlock = BookBlockBytes(book);
    ScriptBuilder script;
    for (int r = 0; r < 50; ++r) {
      const std::vector<ModelNode>& chain = book.buckets[rng() % book.BucketCount()];
      const bool known = !chain.empty() && rng() % 2;
      // New keys start at 64, as a smaller first word would end the list early.
      const BookKey key =
          known ? chain[0].key : BookKey{64 + static_cast<uint32_t>(rng() % 1000), static_cast<uint32_t>(rng())};
      std::vector<BookEntry> entries;
      for (int e = static_cast<int>(rng() % 4); e > 0; --e) {
        // Identities 0 to 7 are few enough that replacements and deletions often hit an existing
        // entry. Inserts have a high half of 0, so a random value cannot turn one into a deletion.
        entries.push_back(rng() % 3 == 0 ? Deletion(static_cast<uint16_t>(rng() % 8))
                                         : BookEntry{static_cast<uint32_t>(rng() % 8), static_cast<uint32_t>(rng())});
      }
      script.Record(key.low, key.high, entries);
    }
    const std::vector<uint8_t> list = script.End().bytes();
    Patched p = Patch(oldBlock, list, 4 << 20);
    ASSERT_EQ(p.result, kBookOk);
    // The model must consume the whole list, terminator included; otherwise both sides could agree
    // after applying only part of it.
    ASSERT_EQ(book.ApplyPatchList(list), static_cast<int64_t>(list.size()));
    book.SortEntries();
    EXPECT_EQ(p.block, BookBlockBytes(book));
  }
}

}  // namespace
