// Images compressed in pieces and joined into one zlib stream: zlib's own
// uncompress() and the project's reader must both give back the image,
// wherever the pieces are cut, and the stream must stay as small as one
// compress() call's.
#include "book/deflate_pieces.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/image_source.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tests/book/book_test_util.h"
#include "tools/book_gen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block (sizes, then the zlib stream) of `image` compressed in pieces that
// end at each of `cuts` (ascending, each at most the image's size) and at the
// image's end.
Bytes BlockInPieces(const Bytes& image, const std::vector<uint32_t>& cuts) {
  Bytes data(kZlibHeader, kZlibHeader + kZlibHeaderSize);
  uint32_t check = 1;
  uint32_t at = 0;
  std::vector<uint32_t> ends = cuts;
  ends.push_back(static_cast<uint32_t>(image.size()));
  for (size_t i = 0; i < ends.size(); ++i) {
    const uint32_t size = ends[i] - at;
    const uint32_t dictionary = at < kDeflateDictionarySize ? at : kDeflateDictionarySize;
    DeflatedPiece piece;
    EXPECT_EQ(DeflatePiece(image.data() + at, size, dictionary, i + 1 == ends.size(), &piece), kBookOk);
    data.insert(data.end(), piece.data.get(), piece.data.get() + piece.size);
    check = JoinChecks(check, piece.check, size);
    at = ends[i];
  }
  uint8_t trailer[kZlibTrailerSize];
  StoreZlibTrailer(trailer, check);
  data.insert(data.end(), trailer, trailer + kZlibTrailerSize);
  uint8_t sizes[kBlockHeaderSize];
  StoreLe32(StoreLe32(sizes, static_cast<uint32_t>(data.size())), static_cast<uint32_t>(image.size()));
  data.insert(data.begin(), sizes, sizes + kBlockHeaderSize);
  return data;
}

// What the project's block reader makes of it.
Bytes ReadBack(const Bytes& block) {
  MemoryStream stream;
  stream.Attach(const_cast<uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), kForReading);
  HeapBlock data;
  uint32_t size = 0;
  if (ReadBlockData(&stream, &data, &size) != kBookOk) return {};
  return Bytes(data.get(), data.get() + size);
}

Bytes RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Every `step` bytes from `from` on, below `size`.
std::vector<uint32_t> Every(uint32_t step, uint32_t size, uint32_t from = 0) {
  std::vector<uint32_t> cuts;
  for (uint32_t at = from; at < size; at += step) cuts.push_back(at);
  return cuts;
}

TEST(DeflatePiecesTest, PiecesJoinIntoOneStreamWhereverTheyAreCut) {
  std::mt19937_64 rng(19);
  BookGenOptions options;
  options.bucketCount = 3000;
  options.keyCount = 12'000;
  const BookModel book = GenerateBook(rng, options);
  const Bytes bookImage = book.Image();
  const uint32_t bookSize = static_cast<uint32_t>(bookImage.size());
  const uint32_t bucketsEnd = kImageHeaderSize + kImageBucketRecordSize * book.BucketCount();
  const uint32_t nodesEnd =
      bucketsEnd + kImageNodeRecordSize * static_cast<uint32_t>(book.NodeCount());  // where the entries begin
  const Bytes noise = RandomBytes(300'000, 7);
  const uint32_t noiseSize = static_cast<uint32_t>(noise.size());

  struct Case {
    std::string label;
    const Bytes& image;
    std::vector<uint32_t> cuts;
  } cases[] = {
      {"one piece", bookImage, {}},
      {"a boundary at the image's start", bookImage, {0}},
      {"a boundary at the image's end", bookImage, {bookSize / 2, bookSize}},
      {"at the end of the bucket records", bookImage, {bucketsEnd}},
      {"between the head and the entries", bookImage, {bucketsEnd, nodesEnd, nodesEnd + 70'000}},
      {"pieces smaller than the dictionary", bookImage, Every(5'000, bookSize, 1)},
      {"pieces of one byte at the start", bookImage, {1, 2, 3, 4, 5, 6, 7, 100}},
      {"pieces of a production's size", bookImage, Every(256 * 1024, bookSize, 256 * 1024)},
      {"incompressible, one piece", noise, {}},
      {"incompressible, in pieces", noise, Every(40'000, noiseSize, 40'000)},
      {"incompressible, small pieces", noise, Every(3'000, noiseSize, 0)},
  };
  for (const Case& c : cases) {
    const Bytes block = BlockInPieces(c.image, c.cuts);
    EXPECT_EQ(LoadLe32(block.data()), block.size() - kBlockHeaderSize) << c.label;
    EXPECT_EQ(LoadLe32(block.data() + 4), c.image.size()) << c.label;
    EXPECT_EQ(UncompressBlock(block), c.image) << c.label;
    EXPECT_EQ(ReadBack(block), c.image) << c.label;
    const Bytes oneCall = OneCallBlock(c.image);
    ASSERT_FALSE(oneCall.empty()) << c.label;
    // One piece is exactly what one compress() call makes.
    if (c.cuts.empty()) {
      EXPECT_EQ(block, oneCall) << c.label;
    }
    if (c.cuts.size() < 10) {
      // A sync flush and a block's end per piece: within 0.5 % of the data.
      const size_t oneCallData = oneCall.size() - kBlockHeaderSize;
      EXPECT_LE(block.size() - kBlockHeaderSize, oneCallData + oneCallData / 200) << c.label;
    }
  }
  // The book block the pieces make loads as the same book.
  const Bytes block = BlockInPieces(bookImage, Every(256 * 1024, bookSize, 1000));
  MemoryStream stream;
  stream.Attach(const_cast<uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), kForReading);
  BookResult result = kBookOk;
  std::unique_ptr<BookTable> loaded(LoadBookBlock(&stream, &result));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(BookImageBytes(*loaded), bookImage);
}

TEST(DeflatePiecesTest, AnEmptyImageAndEmptyPieces) {
  const Bytes empty;
  for (const std::vector<uint32_t>& cuts : {std::vector<uint32_t>{}, std::vector<uint32_t>{0, 0}}) {
    const Bytes block = BlockInPieces(empty, cuts);
    EXPECT_EQ(UncompressBlock(block), empty) << cuts.size();
    EXPECT_EQ(LoadLe32(block.data() + 4), 0u);
  }
  const Bytes onePiece = BlockInPieces(empty, {});
  EXPECT_EQ(onePiece, OneCallBlock(empty));
}

TEST(DeflatePiecesTest, ChecksJoinAsOneOverTheWhole) {
  const Bytes data = RandomBytes(100'000, 3);
  const uint32_t whole = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  for (uint32_t cut : {0u, 1u, 65'521u, 99'999u, 100'000u}) {
    const uint32_t front = static_cast<uint32_t>(adler32(1, data.data(), cut));
    const uint32_t back = static_cast<uint32_t>(adler32(1, data.data() + cut, static_cast<uInt>(data.size() - cut)));
    EXPECT_EQ(JoinChecks(front, back, static_cast<uint32_t>(data.size() - cut)), whole) << cut;
  }
  uint8_t trailer[kZlibTrailerSize];
  StoreZlibTrailer(trailer, 0x01020304);
  EXPECT_EQ(Bytes(trailer, trailer + kZlibTrailerSize), (Bytes{1, 2, 3, 4}));
}

// Every compressing writer (the block sinks, the pieces) turns a failing
// deflate() into a result by zlib's return alone: memory is memory, and a
// stream that stops for want of room is one that its bound could not hold.
TEST(DeflatePiecesTest, DeflateFailuresAreNamedByZlibsReturn) {
  z_stream zs = {};
  ASSERT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
  uint8_t in[64] = {};
  uint8_t out[1];
  zs.next_in = in;
  zs.avail_in = sizeof in;
  zs.next_out = out;
  zs.avail_out = 0;
  const int noRoom = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  EXPECT_EQ(noRoom, Z_BUF_ERROR);
  const struct {
    const char* label;
    int zlibResult;
    BookResult expected;
  } cases[] = {
      {"no room for the output", noRoom, kBookTooLarge},
      {"out of memory", Z_MEM_ERROR, kBookOutOfMemory},
      {"a stream that stopped short", Z_OK, kBookTooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(DeflateFailure(c.zlibResult), c.expected) << c.label;
}

}  // namespace
