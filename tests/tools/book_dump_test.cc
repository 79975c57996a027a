// korvane-pack book dump, run as a program.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"

namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aaa" holds "aa"
// twice.
size_t Count(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST(BookDumpTest, DumpsBothLayouts) {
  ScratchDir dir;
  std::mt19937_64 rng(3);
  BookModel book(2);
  // Both inserts name one key, so the second joins the first's node: one key, two entries. The key
  // is given low word first but printed high word first, and the id is the low half of the word,
  // so 0x00010005 shows as id 5.
  book.Insert({3, 2}, {0x00010005, 16});
  book.Insert({3, 2}, {7, 32});
  ASSERT_TRUE(WriteWholeFile(dir.File("single.bin"), SingleBookFileBytes(book)));
  PackRun single = RunPack("book dump " + dir.File("single.bin"));
  EXPECT_EQ(single.status, 0) << single.out;
  EXPECT_NE(single.out.find("JoSeKi5"), std::string::npos);
  EXPECT_NE(single.out.find("buckets 2, keys 1, entries 2"), std::string::npos) << single.out;
  EXPECT_NE(single.out.find("key 00000002:00000003  [id 5 word 00010005 value 16]  [id 7 word 00000007 value 32]"),
            std::string::npos)
      << single.out;

  BookGenOptions options;
  options.keyCount = 5;
  ASSERT_TRUE(WriteWholeFile(dir.File("divided.bin"), DividedBookFileBytes(GenerateSections(rng, options))));
  PackRun divided = RunPack("book dump " + dir.File("divided.bin"));
  EXPECT_EQ(divided.status, 0) << divided.out;
  EXPECT_NE(divided.out.find("JSKDIV1"), std::string::npos);
  // The leading newline ties the match to the start of a line, so the same word within a line adds
  // nothing. Each of the 64 sections has 5 keys, which makes 320 key lines.
  EXPECT_EQ(Count(divided.out, "\nsection "), 64u);
  EXPECT_EQ(Count(divided.out, "  key "), 64u * 5);
}

TEST(BookDumpTest, DamagedFilesFailWithOneLine) {
  ScratchDir dir;
  std::mt19937_64 rng(4);
  std::vector<uint8_t> damaged = SingleBookFileBytes(GenerateBook(rng, BookGenOptions{}));
  // Half the bytes go while the counts at the front stay, so they describe more than the file
  // holds.
  damaged.resize(damaged.size() / 2);
  BookGenOptions options;
  options.keyCount = 3;
  std::vector<uint8_t> badSection = DividedBookFileBytes(GenerateSections(rng, options));
  // The offsets start at byte 8, four bytes each and low byte first, so section 5's takes bytes 28
  // to 31. With 0x7F as its top byte it is at least 0x7F000000.
  badSection[8 + 4 * 5] = 0xFF;  // section 5's offset points past the end
  badSection[8 + 4 * 5 + 3] = 0x7F;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"text.txt", {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'}, "not a book file"},
      {"cut.bin", damaged, "book block sizes are impossible"},
      {"sections.bin", badSection, "section 5: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(dir.File(c.name), c.bytes));
    PackRun run = RunPack("book dump " + dir.File(c.name));
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_EQ(Count(run.out, "\n"), 1u) << run.out;
    EXPECT_NE(run.out.find(dir.File(c.name)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  PackRun missing = RunPack("book dump " + dir.File("nothing.bin"));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("cannot be read"), std::string::npos);
}

}  // namespace
