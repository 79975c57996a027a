/*
 * Checks the byte layout of a book image in both directions: tables are built with inserts and
 * written out, or hand-made hex is loaded and the resulting table inspected. An image is a 12-byte
 * header with the bucket, node and entry counts, then 6 bytes per bucket, 13 per node and 8 per
 * entry, and the sizes and offsets used below follow from those numbers. The reader answers a
 * rejected image with a null table, while the writer answers with a result code. The last tests
 * send images through streams and check where the stream stands afterwards.
 */
#include "book/book_image.h"

#include <gtest/gtest.h>

#include <random>

#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "tests/book/book_test_util.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"

namespace {

// Two buckets; bucket 1 holds key (3, 2) with entries (id 5, high half 1,
// value 16) and (7, 32).
const char kTwoBucketImage[] =
    "02000000 01000000 02000000"
    "00000000 0000  00000000 0100"
    "03000000 02000000 00000000 02"
    "05000100 10000000  07000000 20000000";

// Takes ownership of the table that LoadBookImage returns; a null pointer means that the image was
// rejected, so callers that go on to use the table assert on it first.
std::unique_ptr<BookTable> Load(const std::vector<uint8_t>& image) {
  return std::unique_ptr<BookTable>(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
}

TEST(BookImageTest, EmptyTableImage) {
  auto table = LoadTable(BookModel(3));
  EXPECT_EQ(BookImageBytes(*table), Hex("03000000 00000000 00000000 000000000000 000000000000 000000000000"));
}

TEST(BookImageTest, WritesTheDocumentedLayout) {
  auto table = LoadTable(BookModel(2));
  table->Insert({3, 2}, {0x00010005, 16});
  table->Insert({3, 2}, {7, 32});
  const std::vector<uint8_t> image = BookImageBytes(*table);
  // 12 header bytes, 2 * 6 for the buckets, 13 for the node and 2 * 8 for the entries make 53.
  EXPECT_EQ(image.size(), 53u);
  EXPECT_EQ(image, Hex(kTwoBucketImage));
  EXPECT_EQ(table->ImageSize(), 53u);
}

TEST(BookImageTest, ReadsTheDocumentedLayout) {
  auto table = Load(Hex(kTwoBucketImage));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bucketCount, 2u);
  EXPECT_EQ(table->nodeCount, 1);
  EXPECT_EQ(table->entryCount, 2);
  EXPECT_EQ(table->buckets[0], nullptr);
  // The bucket is (low ^ high) % bucketCount: 3 ^ 2 = 1, and 1 % 2 = 1, so bucket 0 stays null.
  EXPECT_EQ(ChainKeys(*table, 1), (std::vector<KeyPair>{{3, 2}}));
  EXPECT_EQ(Entries(table->buckets[1]), (std::vector<std::pair<uint32_t, uint32_t>>{{0x00010005, 16}, {7, 32}}));
}

// Running indices in firstNode and firstEntry, whatever the image held.
TEST(BookImageTest, IndexFieldsAreRecomputed) {
  auto table = LoadTable(BookModel(3));
  table->Insert({0x100, 0}, {1, 1});  // bucket 256 % 3 = 1
  table->Insert({0x100, 0}, {2, 2});
  table->Insert({0x101, 0}, {1, 1});  // bucket 2
  table->Insert({0x104, 0}, {1, 1});  // bucket 2
  std::vector<uint8_t> image = BookImageBytes(*table);
  // Each bucket has a u32 firstNode and a u16 node count. Bucket 0 is empty, bucket 1 has one node
  // from index 0, and bucket 2 has two nodes from index 1.
  const std::vector<uint8_t> expectedDirectory = Hex("00000000 0000  00000000 0100  01000000 0200");
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 12, image.begin() + 30), expectedDirectory);
  // firstEntry of the three node records: 0, 2, 3.
  EXPECT_EQ(image[30 + 8], 0);
  // The first node, key 0x100, holds two entries, so the second starts at entry 2. That one is
  // 0x104, since chains run in descending key order, and its single entry puts 0x101 at 3.
  EXPECT_EQ(image[30 + 13 + 8], 2);
  EXPECT_EQ(image[30 + 26 + 8], 3);

  std::vector<uint8_t> scrambled = image;
  // Both fields now disagree with the counts. The load must still succeed and the rewrite must
  // restore the original bytes, which shows that nodes and entries are located by the counts
  // alone.
  scrambled[12] = 0x55;        // bucket 0 firstNode
  scrambled[30 + 13 + 8] = 9;  // node 1 firstEntry
  auto reread = Load(scrambled);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(BookImageBytes(*reread), image);
}

TEST(BookImageTest, GeneratedBooksRoundTripByteForByte) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20; ++i) {
    const std::vector<uint8_t> image = GenerateBook(rng, BookGenOptions{}).Image();
    auto reread = Load(image);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->ImageSize(), image.size());
    EXPECT_EQ(BookImageBytes(*reread), image);
  }
}

TEST(BookImageTest, FormatLimits) {
  auto table = LoadTable(BookModel(1));
  // A node record keeps its entry count in one byte, so 255 is the most that an image can carry,
  // though the table in memory accepts more.
  for (uint32_t id = 0; id < 255; ++id) table->Insert({100, 0}, {id, id});
  std::vector<uint8_t> image = BookImageBytes(*table);
  auto reread = Load(image);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->buckets[0]->entryCount, 255);

  // A 256th entry cannot be carried: nothing is written.
  table->Insert({100, 0}, {255, 255});
  // The buffer has the full ImageSize(), so lack of room cannot be the cause of the failure, and
  // the 0xAA fill would reveal even a partial write.
  std::vector<uint8_t> buffer(static_cast<size_t>(table->ImageSize()), 0xAA);
  EXPECT_EQ(table->StoreBookImage(buffer.data(), static_cast<uint32_t>(buffer.size())), kBookTooLarge);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xAA));

  auto crowded = LoadTable(BookModel(1));
  // All keys share the one bucket, whose node count is a u16 in the image: 65535 nodes still fit,
  // and the next one does not.
  for (uint32_t k = 0; k < 65535; ++k) crowded->Insert({100 + k, 0}, {1, 1});
  EXPECT_TRUE(crowded->FitsImage());
  crowded->Insert({100 + 65535, 0}, {1, 1});
  EXPECT_FALSE(crowded->FitsImage());
}

TEST(BookImageTest, StoreNeedsTheWholeImageSize) {
  auto table = Load(Hex(kTwoBucketImage));
  std::vector<uint8_t> exact(53, 0xEE);
  EXPECT_EQ(table->StoreBookImage(exact.data(), 53), kBookOk);
  EXPECT_EQ(exact, Hex(kTwoBucketImage));
  // A result of its own, not a damaged block's; nothing is written.
  std::vector<uint8_t> shorter(52, 0);
  EXPECT_EQ(table->StoreBookImage(shorter.data(), 52), kBookBufferTooSmall);
  EXPECT_EQ(shorter, std::vector<uint8_t>(52, 0));
}

TEST(BookImageTest, DamagedImagesGiveNoTable) {
  struct Case {
    const char* label;
    std::string hex;
  } cases[] = {
      {"bucket count 0", "00000000 00000000 00000000"},
      {"header cut short", "01000000 00000000 000000"},
      {"one byte short", std::string(kTwoBucketImage).substr(0, std::string(kTwoBucketImage).size() - 2)},
      {"node count above the buckets' sum",
       "02000000 02000000 02000000 00000000 0000 00000000 0100"
       "03000000 02000000 00000000 02 03000000 02000000 00000000 00"
       "05000100 10000000 07000000 20000000"},
      {"node count below the buckets' sum",
       "02000000 00000000 02000000 00000000 0000 00000000 0100"
       "03000000 02000000 00000000 02 05000100 10000000 07000000 20000000"},
      {"entry count above the nodes' sum",
       "02000000 01000000 03000000 00000000 0000 00000000 0100"
       "03000000 02000000 00000000 02 05000100 10000000 07000000 20000000 00000000 00000000"},
      {"entry count below the nodes' sum",
       "02000000 01000000 01000000 00000000 0000 00000000 0100"
       "03000000 02000000 00000000 02 05000100 10000000 07000000 20000000"},
      {"huge counts, little data", "ffffffff ffffffff ffffffff 00000000 0000"},
      {"huge entry count", "01000000 00000000 ffffff1f 00000000 0000"},
  };
  // The four cases with a wrong count supply at least as many bytes as their headers call for, so
  // it is the comparison of sums that must reject them, not a length check. In the last case
  // 0x1FFFFFFF entries of 8 bytes plus 18 bytes come to 2^32 + 10; a 32-bit size would wrap to 10
  // and seem to fit the 18 bytes given.
  for (const Case& c : cases) EXPECT_EQ(Load(Hex(c.hex)), nullptr) << c.label;
}

TEST(BookImageTest, LenientReading) {
  // Trailing bytes are ignored.
  std::vector<uint8_t> image = Hex(kTwoBucketImage);
  image.push_back(0x42);
  EXPECT_NE(Load(image), nullptr);

  // A node record without entries is dropped and the counts lowered.
  auto dropped =
      Load(Hex("01000000 02000000 01000000  00000000 0200"
               "64000000 00000000 00000000 00  65000000 00000000 00000000 01"
               "05000000 06000000"));
  // Key 0x64 has an entry count of 0 and goes; 0x65 keeps the only entry. The rewritten image
  // therefore has one 13-byte node record where the input had two.
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->nodeCount, 1);
  EXPECT_EQ(dropped->bucketNodeCounts[0], 1);
  EXPECT_EQ(ChainKeys(*dropped, 0), (std::vector<KeyPair>{{0x65, 0}}));
  EXPECT_EQ(BookImageBytes(*dropped).size(), 12u + 6 + 13 + 8);

  // A chain out of order is read as stored.
  auto unordered =
      Load(Hex("01000000 02000000 02000000  00000000 0200"
               "64000000 00000000 00000000 01  65000000 00000000 01000000 01"
               "05000000 06000000 07000000 08000000"));
  ASSERT_NE(unordered, nullptr);
  // Inserts keep a chain in descending key order, but loading does not sort: this chain stays
  // ascending, so a loaded table is only as ordered as its image.
  EXPECT_EQ(ChainKeys(*unordered, 0), (std::vector<KeyPair>{{0x64, 0}, {0x65, 0}}));
}

// An image is parsed and written in place in memory and through a buffer in a
// file: both give the same bytes, the same table and the same position after
// the image.
TEST(BookImageTest, FileAndMemoryStreamsCarryTheSameImage) {
  std::mt19937_64 rng(5);
  const std::vector<uint8_t> image = GenerateBook(rng, BookGenOptions{}).Image();
  auto table = Load(image);
  ASSERT_NE(table, nullptr);
  const int32_t length = static_cast<int32_t>(image.size());
  ScratchDir dir;

  // Room for one byte before the image and two after it, so the image starts at a position other
  // than 0 and a write past its end would show.
  std::vector<uint8_t> room(image.size() + 3, 0xEE);
  MemoryStream memory;
  memory.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
  ASSERT_EQ(memory.WriteU8(0x42), 0);
  EXPECT_EQ(table->WriteBookImage(&memory), kBookOk);
  EXPECT_EQ(memory.Tell(), 1 + length);
  EXPECT_EQ(std::vector<uint8_t>(room.begin() + 1, room.begin() + 1 + length), image);
  EXPECT_EQ(room[1 + length], 0xEE);

  std::unique_ptr<FileStream> file(OpenFileStream(dir.File("image").c_str(), kForWriting));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->WriteU8(0x42), 0);
  EXPECT_EQ(table->WriteBookImage(file.get()), kBookOk);
  EXPECT_EQ(file->Tell(), 1 + length);
  // A byte written straight after the image must land directly behind it, which proves that the
  // file's real write position agrees with Tell().
  ASSERT_EQ(file->WriteU8(0x43), 0);
  // Closed before the file is read back, so that everything written has reached it.
  ASSERT_EQ(file->Close(), 0);
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile(dir.File("image"), &written));
  ASSERT_EQ(written.size(), image.size() + 2);
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + 1, written.end() - 1), image);

  // Too little room in memory: the part that fits, as the stream's own
  // writes store it.
  std::vector<uint8_t> small(image.size() - 5, 0);
  memory.Attach(small.data(), static_cast<uint32_t>(small.size()), kForWriting);
  // Unlike StoreBookImage, this path gives kBookOk even though the last 5 bytes did not fit, so
  // the result alone does not tell that the image is complete.
  EXPECT_EQ(table->WriteBookImage(&memory), kBookOk);
  EXPECT_EQ(small, std::vector<uint8_t>(image.begin(), image.end() - 5));

  // `written` holds 0x42, the image and 0x43, the same bytes as the file, so one loop can put both
  // kinds of stream through identical checks.
  memory.Attach(written.data(), static_cast<uint32_t>(written.size()), kForReading);
  std::unique_ptr<FileStream> reading(OpenFileStream(dir.File("image").c_str(), kForReading));
  ASSERT_NE(reading, nullptr);
  for (ByteStream* stream : {static_cast<ByteStream*>(&memory), static_cast<ByteStream*>(reading.get())}) {
    ASSERT_EQ(stream->ReadU8(), 0x42);
    std::unique_ptr<BookTable> reread(ReadBookImage(stream));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(BookImageBytes(*reread), image);
    EXPECT_EQ(stream->Tell(), 1 + length);
    // Reading 0x43 next shows that the reader consumed exactly the image, even where it fetched
    // through a buffer.
    EXPECT_EQ(stream->ReadU8(), 0x43);
  }
}

TEST(BookImageTest, ReaderLeavesTheStreamAfterTheImage) {
  std::vector<uint8_t> image = Hex(kTwoBucketImage);
  image.push_back(0x42);
  MemoryStream stream;
  stream.Attach(image.data(), static_cast<uint32_t>(image.size()), kForReading);
  std::unique_ptr<BookTable> table(ReadBookImage(&stream));
  ASSERT_NE(table, nullptr);
  // The image is 53 bytes of the 54 attached; the extra byte is left for whoever reads next.
  EXPECT_EQ(stream.Tell(), 53);
}

}  // namespace
