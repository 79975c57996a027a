#include "book/book_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "book/parallel_jobs.h"
#include "book/pieced_block.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tests/book/book_test_util.h"
#include "tests/book/patch_script.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return LoadLe32(b.data() + at); }

struct Rewritten {
  int32_t result = 0;
  int32_t failedSection = -1;
  std::vector<uint8_t> file;
};

// Patches `oldFile` with the script that `scriptStream` stands at.
Rewritten RewriteFrom(ByteStream* scriptStream, bool divided, const std::vector<uint8_t>& oldFile, int32_t threads) {
  MemoryStream source, target;
  source.Attach(const_cast<uint8_t*>(oldFile.data()), static_cast<uint32_t>(oldFile.size()), kForReading);
  std::vector<uint8_t> room(4 << 20);
  target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
  Rewritten out;
  BookFileOptions options;
  options.threads = threads;
  out.result = divided ? PatchDividedBook(scriptStream, &source, &target, &out.failedSection, &options)
                       : PatchSingleBook(scriptStream, &source, &target, &options);
  // The divided writer seeks back to fill in its table; the file ends at the
  // furthest byte written, which the table's entries give.
  size_t end = target.position;
  if (divided && out.result == kBookOk) {
    end = Le32(room, kSectionTableOffset + 4 * 63);
    end += (Le32(room, end) + 8 + 3) & ~3u;
  }
  out.file.assign(room.begin(), room.begin() + end);
  return out;
}

Rewritten Rewrite(bool divided, const std::vector<uint8_t>& oldFile, const std::vector<uint8_t>& script,
                  int32_t threads = 1) {
  MemoryStream scriptStream;
  scriptStream.Attach(const_cast<uint8_t*>(script.data()), static_cast<uint32_t>(script.size()), kForReading);
  return RewriteFrom(&scriptStream, divided, oldFile, threads);
}

std::vector<uint8_t> EmptyLists(uint32_t leading = 0) {
  ScriptBuilder script;
  script.U32(leading);
  for (int i = 0; i < kSectionCount; ++i) script.End(0);
  return script.bytes();
}

TEST(BookFileTest, SingleBookIsMagicAndOneBlock) {
  std::mt19937_64 rng(1);
  BookModel book = GenerateBook(rng, BookGenOptions{});
  std::vector<uint8_t> old = SingleBookFileBytes(book);
  old.insert(old.end(), {1, 2, 3});  // bytes after the block are not carried over
  Rewritten r = Rewrite(false, old, ScriptBuilder().End().bytes());
  ASSERT_EQ(r.result, kBookOk);
  EXPECT_EQ(std::vector<uint8_t>(r.file.begin(), r.file.begin() + 8), Hex("4a 6f 53 65 4b 69 35 00"));
  EXPECT_EQ(r.file.size(), 16 + Le32(r.file, 8));
  book.SortEntries();
  EXPECT_EQ(r.file, SingleBookFileBytes(book));
}

TEST(BookFileTest, DividedBookSectionsAndTable) {
  std::mt19937_64 rng(2);
  BookGenOptions options;
  options.keyCount = 20;
  auto sections = GenerateSections(rng, options);
  const std::vector<uint8_t> old = DividedBookFileBytes(sections);
  Rewritten r = Rewrite(true, old, EmptyLists());
  ASSERT_EQ(r.result, kBookOk);
  EXPECT_EQ(std::vector<uint8_t>(r.file.begin(), r.file.begin() + 8), Hex("4a 53 4b 44 49 56 31 00"));
  uint32_t expected = 264;
  for (int i = 0; i < kSectionCount; ++i) {
    ASSERT_EQ(Le32(r.file, 8 + 4 * i), expected) << i;
    const uint32_t block = 8 + Le32(r.file, expected);
    for (uint32_t pad = block; pad % 4 != 0; ++pad) EXPECT_EQ(r.file[expected + pad], 0) << i;
    expected += (block + 3) & ~3u;
  }
  EXPECT_EQ(r.file.size(), expected);
  // Every section is rewritten sorted, so the file is the generator's own
  // layout of the sorted books.
  for (BookModel& section : sections) section.SortEntries();
  EXPECT_EQ(r.file, DividedBookFileBytes(sections));
}

TEST(BookFileTest, PaddingAfterEachBlock) {
  // Find books whose blocks are 29 and 32 bytes long: 3 zero bytes and none.
  std::vector<uint8_t> blocks[2];
  for (uint32_t buckets = 1; buckets < 400 && (blocks[0].empty() || blocks[1].empty()); ++buckets) {
    std::vector<uint8_t> block = BookBlockBytes(BookModel(buckets));
    if (block.size() == 29) blocks[0] = block;
    if (block.size() == 32) blocks[1] = block;
  }
  ASSERT_FALSE(blocks[0].empty());
  ASSERT_FALSE(blocks[1].empty());
  for (const auto& block : blocks) {
    std::vector<uint8_t> old(264, 0);
    memcpy(old.data(), kDividedBookMagic, 8);
    for (int i = 0; i < kSectionCount; ++i) {
      const uint32_t at = static_cast<uint32_t>(old.size());
      for (int k = 0; k < 4; ++k) old[8 + 4 * i + k] = static_cast<uint8_t>(at >> (8 * k));
      old.insert(old.end(), block.begin(), block.end());
    }
    Rewritten r = Rewrite(true, old, EmptyLists());
    ASSERT_EQ(r.result, kBookOk);
    // 29 bytes and 3 zero bytes, or 32 bytes and none: each section takes 32.
    EXPECT_EQ(Le32(r.file, 12) - Le32(r.file, 8), 32u);
    EXPECT_EQ(r.file.size(), 264u + 64 * 32);
    EXPECT_EQ(std::vector<uint8_t>(r.file.begin() + 264, r.file.begin() + 264 + block.size()), block);
    EXPECT_EQ(std::vector<uint8_t>(r.file.begin() + 264 + block.size(), r.file.begin() + 264 + 32),
              std::vector<uint8_t>(32 - block.size(), 0));
  }
}

TEST(BookFileTest, OldSectionsOutOfOrderWithGapsComeOutContiguous) {
  std::mt19937_64 rng(3);
  BookGenOptions options;
  options.keyCount = 4;
  auto sections = GenerateSections(rng, options);
  // Old file: sections stored in reverse order with 5 stray bytes between them.
  std::vector<uint8_t> old(264, 0);
  memcpy(old.data(), kDividedBookMagic, 8);
  for (int i = kSectionCount - 1; i >= 0; --i) {
    old.insert(old.end(), 5, 0xEE);
    const uint32_t at = static_cast<uint32_t>(old.size());
    for (int k = 0; k < 4; ++k) old[8 + 4 * i + k] = static_cast<uint8_t>(at >> (8 * k));
    const std::vector<uint8_t> block = BookBlockBytes(sections[i]);
    old.insert(old.end(), block.begin(), block.end());
  }
  Rewritten r = Rewrite(true, old, EmptyLists());
  ASSERT_EQ(r.result, kBookOk);
  for (BookModel& section : sections) section.SortEntries();
  EXPECT_EQ(r.file, DividedBookFileBytes(sections));
}

TEST(BookFileTest, LeadingValueIsNeverExamined) {
  std::mt19937_64 rng(4);
  BookGenOptions options;
  options.keyCount = 3;
  const std::vector<uint8_t> old = DividedBookFileBytes(GenerateSections(rng, options));
  const Rewritten zero = Rewrite(true, old, EmptyLists(0));
  for (uint32_t leading : {63u, 0xFFFFFFFFu, 64u}) {
    const Rewritten r = Rewrite(true, old, EmptyLists(leading));
    ASSERT_EQ(r.result, kBookOk);
    EXPECT_EQ(r.file, zero.file) << leading;
  }
}

TEST(BookFileTest, OnlyTheNamedSectionChanges) {
  std::mt19937_64 rng(5);
  BookGenOptions options;
  options.keyCount = 6;
  auto sections = GenerateSections(rng, options);
  const std::vector<uint8_t> old = DividedBookFileBytes(sections);
  ScriptBuilder script;
  script.U32(0);
  for (int i = 0; i < 5; ++i) script.End(0);
  script.Record(1000, 7, {{5, 300}}).End(0);
  for (int i = 6; i < kSectionCount; ++i) script.End(0);
  Rewritten r = Rewrite(true, old, script.bytes());
  ASSERT_EQ(r.result, kBookOk);
  sections[5].Insert({1000, 7}, {5, 300});
  for (BookModel& section : sections) section.SortEntries();
  EXPECT_EQ(r.file, DividedBookFileBytes(sections));
}

TEST(BookFileTest, DamagedDividedBooks) {
  std::mt19937_64 rng(6);
  BookGenOptions options;
  options.keyCount = 3;
  const std::vector<uint8_t> good = DividedBookFileBytes(GenerateSections(rng, options));
  std::vector<uint8_t> lowTable = good;
  lowTable[8] = 0x07;  // section 0 at 263
  lowTable[9] = 0x01;
  std::vector<uint8_t> badSection = good;
  const uint32_t section9 = Le32(good, 8 + 4 * 9);
  badSection[section9 + 12] ^= 0xFF;
  std::vector<uint8_t> pastEnd = good;
  pastEnd[8 + 4 * 3 + 3] = 0x70;

  struct Case {
    const char* label;
    const std::vector<uint8_t>& file;
    int32_t result;
    int32_t section;
  } cases[] = {
      {"section 0 inside the header", lowTable, kBookBadSectionTable, -1},
      {"damaged section 9", badSection, kBookDamagedBlock, 9},
      {"section 3 beyond the file", pastEnd, kBookBadBlockSizes, 3},
  };
  for (const Case& c : cases) {
    for (int32_t threads : {1, 2, 5, 64}) {
      const Rewritten r = Rewrite(true, c.file, EmptyLists(), threads);
      EXPECT_EQ(r.result, c.result) << c.label << ", threads " << threads;
      EXPECT_EQ(r.failedSection, c.section) << c.label << ", threads " << threads;
    }
  }
}

// Sections rebuilt on several threads give the same file, byte for byte, as
// one thread, and the same failure where one section's records are damaged.
// So does a script read from a file, rebuilt on one thread whatever was asked.
TEST(BookFileTest, ThreadsChangeNothing) {
  std::mt19937_64 rng(8);
  BookGenOptions options;
  options.keyCount = 40;
  auto sections = GenerateSections(rng, options);
  const std::vector<uint8_t> old = DividedBookFileBytes(sections);
  const std::vector<PatchList> edits = GenerateSectionEdits(rng, &sections, 0.2);
  const std::vector<uint8_t> script = SectionListsBytes(edits);
  // The same script cut inside an entry of section 63's records.
  const std::vector<uint8_t> cut(script.begin(), script.end() - 4 - 3);
  ASSERT_FALSE(edits[63].empty());

  const Rewritten one = Rewrite(true, old, script, 1);
  ASSERT_EQ(one.result, kBookOk);
  for (BookModel& section : sections) section.SortEntries();
  EXPECT_EQ(one.file, DividedBookFileBytes(sections));
  for (int32_t threads : {2, 3, 7, 64, 0}) {
    const Rewritten many = Rewrite(true, old, script, threads);
    ASSERT_EQ(many.result, kBookOk) << threads;
    EXPECT_EQ(many.file, one.file) << threads;
    const Rewritten damaged = Rewrite(true, old, cut, threads);
    EXPECT_EQ(damaged.result, kBookDamagedPatch) << threads;
    EXPECT_EQ(damaged.failedSection, 63) << threads;
  }

  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("script"), script));
  ASSERT_TRUE(WriteWholeFile(dir.File("cut"), cut));
  std::unique_ptr<FileStream> scriptFile(OpenFileStream(dir.File("script").c_str(), kForReading));
  std::unique_ptr<FileStream> cutFile(OpenFileStream(dir.File("cut").c_str(), kForReading));
  ASSERT_NE(scriptFile, nullptr);
  ASSERT_NE(cutFile, nullptr);
  const Rewritten fromFile = RewriteFrom(scriptFile.get(), true, old, 4);
  ASSERT_EQ(fromFile.result, kBookOk);
  EXPECT_EQ(fromFile.file, one.file);
  const Rewritten damagedFile = RewriteFrom(cutFile.get(), true, old, 4);
  EXPECT_EQ(damagedFile.result, kBookDamagedPatch);
  EXPECT_EQ(damagedFile.failedSection, 63);
}

// A single book, and a divided book one of whose sections is most of it, large
// enough to be compressed in pieces: one thread gives one compress() call's
// bytes, as ever; more threads give the same books, through pieces (their
// bytes differ), the same bytes for any number of them, and the divided
// book's other sections as one thread makes them.
TEST(BookFileTest, LargeBlocksOnSeveralThreads) {
  std::mt19937_64 rng(19);
  BookGenOptions large;
  large.bucketCount = 7000;
  large.keyCount = 21'000;
  BookModel single = GenerateBook(rng, large);
  BookGenOptions small;
  small.keyCount = 30;
  auto sections = GenerateSections(rng, small);
  sections[5] = GenerateBook(rng, large);
  ASSERT_GE(single.ImageSize(), kMinPiecedImage);

  const std::vector<uint8_t> oldSingle = SingleBookFileBytes(single);
  const std::vector<uint8_t> oldDivided = DividedBookFileBytes(sections);
  const std::vector<uint8_t> singleScript = PatchListBytes(GenerateEdits(rng, &single, 0.05));
  const std::vector<PatchList> sectionEdits = GenerateSectionEdits(rng, &sections, 0.05);
  const std::vector<uint8_t> dividedScript = SectionListsBytes(sectionEdits);
  std::vector<std::vector<uint8_t>> sectionImages;
  for (const BookModel& section : sections) sectionImages.push_back(section.Image());
  struct Case {
    const char* label;
    bool divided;
    const std::vector<uint8_t>& old;
    const std::vector<uint8_t>& script;
    std::vector<uint8_t> expected;             // one thread's file: one compress() call per block
    std::vector<std::vector<uint8_t>> images;  // the books that every file holds
  } cases[] = {
      {"single", false, oldSingle, singleScript, SingleBookFileBytes(single), {single.Image()}},
      {"divided", true, oldDivided, dividedScript, DividedBookFileBytes(sections), sectionImages},
  };
  for (const Case& c : cases) {
    const Rewritten one = Rewrite(c.divided, c.old, c.script, 1);
    ASSERT_EQ(one.result, kBookOk) << c.label;
    EXPECT_EQ(one.file, c.expected) << c.label;
    std::vector<uint8_t> first;
    // 0: one per processor, which is more than one only where there are more.
    std::vector<int32_t> threadCounts = {2, 3};
    if (CountProcessors() > 1) threadCounts.push_back(0);
    for (int32_t threads : threadCounts) {
      const Rewritten many = Rewrite(c.divided, c.old, c.script, threads);
      ASSERT_EQ(many.result, kBookOk) << c.label << ", " << threads << " threads";
      EXPECT_EQ(BookFileImages(many.file), c.images) << c.label << ", " << threads << " threads";
      EXPECT_TRUE(many.file != one.file) << c.label << ", " << threads << " threads";
      if (first.empty()) first = many.file;
      EXPECT_TRUE(many.file == first) << c.label << ", " << threads << " threads";
    }
    if (c.divided) {
      // Only section 5 was cut into pieces.
      BookFile oneBook, manyBook;
      ASSERT_EQ(ParseBookFile(one.file, &oneBook), "");
      ASSERT_EQ(ParseBookFile(first, &manyBook), "");
      for (int i = 0; i < kSectionCount; ++i) {
        const BookBlockInfo& a = oneBook.info[i];
        const BookBlockInfo& b = manyBook.info[i];
        const std::vector<uint8_t> oneBlock(one.file.begin() + a.offset,
                                            one.file.begin() + a.offset + 8 + a.compressedSize);
        const std::vector<uint8_t> manyBlock(first.begin() + b.offset, first.begin() + b.offset + 8 + b.compressedSize);
        EXPECT_EQ(oneBlock == manyBlock, i != 5) << "section " << i;
      }
    }
  }

  // A failure inside the section compressed in pieces is that section's, as
  // on one thread: its block damaged, or its record list cut short.
  std::vector<uint8_t> damaged = oldDivided;
  damaged[Le32(oldDivided, kSectionTableOffset + 4 * 5) + 8 + 1000] ^= 0xFF;
  size_t listsBefore5 = 4;  // the leading u32
  for (int i = 0; i < 5; ++i) listsBefore5 += PatchListBytes(sectionEdits[i]).size();
  // Cut inside the key of the first record of section 5's list.
  const std::vector<uint8_t> cut(dividedScript.begin(), dividedScript.begin() + listsBefore5 + 6);
  struct Failure {
    const char* label;
    const std::vector<uint8_t>& old;
    const std::vector<uint8_t>& script;
  } failures[] = {{"section 5 damaged", damaged, dividedScript},
                  {"section 5's list cut inside a record", oldDivided, cut}};
  for (const Failure& f : failures) {
    const Rewritten one = Rewrite(true, f.old, f.script, 1);
    EXPECT_NE(one.result, kBookOk) << f.label;
    EXPECT_EQ(one.failedSection, 5) << f.label;
    const Rewritten two = Rewrite(true, f.old, f.script, 2);
    EXPECT_EQ(two.result, one.result) << f.label;
    EXPECT_EQ(two.failedSection, 5) << f.label;
  }
}

}  // namespace
