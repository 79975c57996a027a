// Images and blocks made and read a window at a time: the bytes must be
// exactly those of one compress() over the whole image, and reading must give
// back exactly what was compressed, whatever the sizes and however the data
// is cut into pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "book/block_sink.h"
#include "book/book_block.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "book/deflate_pieces.h"
#include "book/image_sink.h"
#include "book/image_source.h"
#include "book/piece_sink.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tests/book/patch_script.h"
#include "tools/book_gen.h"

namespace {

// Data that compresses somewhat, like a book: runs of small numbers among
// random words.
std::vector<uint8_t> SomeData(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i)
    data[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 7);
  return data;
}

// A copy of `compressedSize` bytes as a block frame.
BlockFrame FrameOf(const uint8_t* bytes, uint32_t compressedSize, uint32_t rawSize) {
  BlockFrame frame;
  frame.compressed = AllocateBlock(compressedSize);
  memcpy(frame.compressed.get(), bytes, compressedSize);
  frame.compressedSize = compressedSize;
  frame.rawSize = rawSize;
  return frame;
}

// Hands `data` to `sink` in steps of random sizes, through Room and Put.
void PutInRandomSteps(ImageSink* sink, const std::vector<uint8_t>& data, std::mt19937_64& rng) {
  for (size_t at = 0; at < data.size();) {
    const size_t step = std::min<size_t>(data.size() - at, 1 + rng() % ImageSink::kMaxRoom);
    if (rng() % 2 == 0) {
      memcpy(sink->Room(static_cast<uint32_t>(step)), data.data() + at, step);
    } else {
      sink->Put(data.data() + at, static_cast<uint32_t>(step));
    }
    at += step;
  }
}

const size_t kSizes[] = {0, 1, 4095, 4096, 131071, 131072, 131073, 3 * 131072 + 17, 2'500'000};

TEST(ImageSinkTest, BlocksAreThoseOfOneCompressCall) {
  std::mt19937_64 rng(3);
  for (size_t size : kSizes) {
    const std::vector<uint8_t> data = SomeData(size, size);
    const std::vector<uint8_t> expected = OneCallBlock(data);

    // In memory, handed over whole.
    HeapBlock block;
    uint32_t blockSize = 0;
    ASSERT_EQ(CompressBlock(data.data(), static_cast<uint32_t>(size), &block, &blockSize), kBookOk) << size;
    EXPECT_EQ(std::vector<uint8_t>(block.get(), block.get() + blockSize), expected) << size;

    // To a stream that already holds something, in pieces of random sizes.
    std::vector<uint8_t> room(expected.size() + 64);
    MemoryStream target;
    target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
    target.Write("head", 4);
    StreamBlockSink sink(&target);
    ASSERT_EQ(sink.Begin(static_cast<uint32_t>(size)), kBookOk);
    PutInRandomSteps(&sink, data, rng);
    uint32_t streamed = 0;
    ASSERT_EQ(sink.Finish(&streamed), kBookOk) << size;
    EXPECT_EQ(streamed, expected.size()) << size;
    EXPECT_EQ(target.position, expected.size() + 4) << "the stream is left after the block";
    EXPECT_EQ(std::vector<uint8_t>(room.begin() + 4, room.begin() + 4 + expected.size()), expected) << size;
  }
}

TEST(ImageSinkTest, WrongLengthsAreRefused) {
  // Fewer or more bytes than the block or the memory was begun for.
  MemoryBlockSink shortBlock;
  ASSERT_EQ(shortBlock.Begin(10), kBookOk);
  shortBlock.Put(reinterpret_cast<const uint8_t*>("12345"), 5);
  EXPECT_EQ(shortBlock.Finish(nullptr, nullptr), kBookTooLarge);

  uint8_t memory[8];
  MemoryImageSink over(memory, sizeof memory);
  memcpy(over.Room(6), "abcdef", 6);
  memcpy(over.Room(6), "ghijkl", 6);
  EXPECT_EQ(over.Finish(), kBookTooLarge);
  EXPECT_EQ(memcmp(memory, "abcdef", 6), 0);

  MemoryImageSink exact(memory, sizeof memory);
  memcpy(exact.Room(8), "01234567", 8);
  EXPECT_EQ(exact.Finish(), kBookOk);
}

// What a sink in pieces hands on.
struct CutPieces {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<std::vector<uint8_t>> dictionaries;
  int32_t finals = 0;
  bool inOrder = true;
  int32_t refuseAt = -1;  // the taker fails at this index

  static BookResult Take(void* context, ImagePiece* piece) {
    CutPieces* self = static_cast<CutPieces*>(context);
    if (piece->index == self->refuseAt) return kBookWriteFailed;
    self->inOrder = self->inOrder && piece->index == static_cast<int32_t>(self->pieces.size());
    self->pieces.emplace_back(piece->data(), piece->data() + piece->size);
    const uint8_t* start = piece->bytes.get();
    self->dictionaries.emplace_back(start, piece->data());
    self->finals += piece->final ? 1 : 0;
    return kBookOk;
  }
};

TEST(ImageSinkTest, PiecesAreCutExactlyWithTheBytesBeforeThem) {
  std::mt19937_64 rng(5);
  for (uint32_t pieceSize : {1u, 1000u, 4096u, 32768u, 40000u}) {
    // Tiny pieces are only cut from a few bytes: each is a buffer of its own.
    const size_t most = pieceSize < 100 ? 10'000 : 200'000;
    for (size_t size : {size_t{0}, size_t{1}, size_t{pieceSize}, size_t{3 * pieceSize + 1}, most}) {
      const std::vector<uint8_t> data = SomeData(size, size + pieceSize);
      CutPieces cut;
      PiecedImageSink sink(pieceSize, CutPieces::Take, &cut);
      PutInRandomSteps(&sink, data, rng);
      ASSERT_EQ(sink.Finish(), kBookOk);
      const std::string label = std::to_string(size) + " bytes in pieces of " + std::to_string(pieceSize);
      EXPECT_TRUE(cut.inOrder) << label;
      EXPECT_EQ(cut.finals, 1) << label;
      ASSERT_EQ(cut.pieces.size(), size == 0 ? 1 : (size + pieceSize - 1) / pieceSize) << label;
      size_t at = 0;
      for (size_t i = 0; i < cut.pieces.size(); ++i) {
        const size_t expected = std::min<size_t>(pieceSize, size - at);
        ASSERT_EQ(cut.pieces[i].size(), expected) << label << ", piece " << i;
        EXPECT_TRUE(std::equal(cut.pieces[i].begin(), cut.pieces[i].end(), data.begin() + at)) << label;
        const size_t before = std::min<size_t>(at, kDeflateDictionarySize);
        ASSERT_EQ(cut.dictionaries[i].size(), before) << label << ", piece " << i;
        EXPECT_TRUE(std::equal(cut.dictionaries[i].begin(), cut.dictionaries[i].end(), data.begin() + (at - before)))
            << label;
        at += expected;
      }
    }
  }
}

TEST(ImageSinkTest, ATakersFailureStopsThePieces) {
  const std::vector<uint8_t> data = SomeData(50'000, 1);
  CutPieces cut;
  cut.refuseAt = 2;
  PiecedImageSink sink(10'000, CutPieces::Take, &cut);
  sink.Put(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(sink.Finish(), kBookWriteFailed);
  EXPECT_EQ(cut.pieces.size(), 2u);
  EXPECT_EQ(cut.finals, 0);
}

TEST(ImageSourceTest, GivesBackWhatWasCompressed) {
  std::mt19937_64 rng(4);
  for (size_t size : kSizes) {
    const std::vector<uint8_t> data = SomeData(size, size + 1);
    std::vector<uint8_t> block = OneCallBlock(data);
    const uint32_t compressedSize = LoadLe32(block.data());
    for (bool fromStream : {false, true}) {
      MemoryStream stream;
      stream.Attach(block.data() + 8, compressedSize, kForReading);
      std::unique_ptr<ImageSource> made(
          fromStream ? new ImageSource(&stream, compressedSize, static_cast<uint32_t>(size))
                     : new ImageSource(FrameOf(block.data() + 8, compressedSize, static_cast<uint32_t>(size))));
      ImageSource& source = *made;
      // Takes and reads of random sizes, then the rest at once.
      std::vector<uint8_t> got;
      while (got.size() < size / 2) {
        const uint32_t piece =
            std::min<uint32_t>(1 + static_cast<uint32_t>(rng() % ImageSource::kMaxTake), (size - got.size()) / 3);
        if (rng() % 2 == 0) {
          const uint8_t* p = source.Take(piece);
          ASSERT_NE(p, nullptr);
          got.insert(got.end(), p, p + piece);
        } else {
          std::vector<uint8_t> buffer(piece * 3);
          ASSERT_TRUE(source.Read(buffer.data(), buffer.size()));
          got.insert(got.end(), buffer.begin(), buffer.end());
        }
      }
      HeapBlock rest;
      uint32_t restSize = 0;
      ASSERT_EQ(source.TakeAll(&rest, &restSize), kBookOk);
      got.insert(got.end(), rest.get(), rest.get() + restSize);
      EXPECT_EQ(got, data) << size << (fromStream ? " from a stream" : " from memory");
      EXPECT_EQ(source.Take(1), nullptr);
      EXPECT_EQ(source.Finish(), kBookOk);
      if (fromStream) {
        EXPECT_EQ(stream.position, compressedSize);
      }
    }
  }
}

TEST(ImageSourceTest, DamageIsFoundWhereverItLies) {
  const std::vector<uint8_t> data = SomeData(600'000, 9);
  const std::vector<uint8_t> block = OneCallBlock(data);
  const uint32_t compressedSize = LoadLe32(block.data());
  struct Case {
    const char* label;
    uint32_t compressedSize;  // bytes given to the source
    uint32_t rawSize;
    size_t flipAt;  // 0: nothing flipped
  } cases[] = {
      {"data cut short", compressedSize - 5, 600'000, 0},
      {"more data than the raw size", compressedSize, 599'999, 0},
      {"corrupt near the end", compressedSize, 600'000, compressedSize - 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(block.begin() + 8, block.end());
    if (c.flipAt != 0) bytes[c.flipAt] ^= 0xFF;
    // Taking only the front does not see the damage; finishing does.
    ImageSource front(FrameOf(bytes.data(), c.compressedSize, c.rawSize));
    ASSERT_NE(front.Take(100), nullptr) << c.label;
    EXPECT_EQ(front.Finish(), kBookDamagedBlock) << c.label;
    ImageSource whole(FrameOf(bytes.data(), c.compressedSize, c.rawSize));
    HeapBlock rest;
    uint32_t restSize = 0;
    EXPECT_EQ(whole.TakeAll(&rest, &restSize), kBookDamagedBlock) << c.label;
  }
}

TEST(ImageSourceTest, PromisesAreCheckedAgainstTheData) {
  // A tiny block whose image header promises far more than the compressed
  // bytes plausibly hold: the source must look at the real data before any
  // memory is set aside for the promise, and find it missing.
  std::vector<uint8_t> header = ScriptBuilder().U32(1).U32(0).U32(100'000'000).bytes();
  const std::vector<uint8_t> small = OneCallBlock(header);
  ImageSource source(FrameOf(small.data() + 8, LoadLe32(small.data()), 900'000'012));
  BookResult result = kBookOk;
  std::unique_ptr<BookTable> table(TakeBookImage(&source, &result));
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(result, kBookDamagedBlock);

  // A promise beyond the raw size fails at once.
  ImageSource beyond(FrameOf(small.data() + 8, LoadLe32(small.data()), 12));
  ASSERT_NE(beyond.Take(12), nullptr);
  EXPECT_FALSE(beyond.Promise(1));

  // A real image far more compressible than usual (a million empty buckets)
  // is uncompressed whole first and still loads.
  BookModel sparse(1'000'000);
  sparse.Insert({100, 7}, {1, 2});
  const std::vector<uint8_t> sparseBlock = BookBlockBytes(sparse);
  ASSERT_GT(LoadLe32(sparseBlock.data() + 4), 16 * LoadLe32(sparseBlock.data()) + (1u << 20));
  ImageSource plain(FrameOf(sparseBlock.data() + 8, LoadLe32(sparseBlock.data()), LoadLe32(sparseBlock.data() + 4)));
  table.reset(TakeBookImage(&plain, &result));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(result, kBookOk);
  EXPECT_EQ(plain.Finish(), kBookOk);
  EXPECT_EQ(BookImageBytes(*table), sparse.Image());
}

TEST(ImageSourceTest, StreamIsLeftAtTheBlocksEnd) {
  // The compressed size may cover bytes after the zlib stream; the next block
  // starts after them.
  BookModel book(3);
  book.Insert({100, 7}, {1, 2});
  std::vector<uint8_t> first = BookBlockBytes(book);
  first.insert(first.end(), {0xAA, 0xBB, 0xCC});
  StoreLe32(first.data(), LoadLe32(first.data()) + 3);
  book.Insert({200, 7}, {3, 4});
  const std::vector<uint8_t> second = BookBlockBytes(book);
  std::vector<uint8_t> file = first;
  file.insert(file.end(), second.begin(), second.end());
  MemoryStream stream;
  stream.Attach(file.data(), static_cast<uint32_t>(file.size()), kForReading);
  BookResult result = kBookOk;
  std::unique_ptr<BookTable> one(LoadBookBlock(&stream, &result));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(stream.position, first.size());
  std::unique_ptr<BookTable> two(LoadBookBlock(&stream, &result));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(BookImageBytes(*two), book.Image());
}

TEST(ImageStreamTest, LargeBookPatchedThroughStreamsMatchesDirectEdits) {
  // A book of several windows' worth of image, patched from a stream to a
  // stream: the block is the one compress() makes of the edited book.
  std::mt19937_64 rng(11);
  BookGenOptions options;
  options.bucketCount = 4096;
  options.keyCount = 40'000;
  BookModel book = GenerateBook(rng, options);
  const std::vector<uint8_t> oldBlock = BookBlockBytes(book);
  const PatchList edits = GenerateEdits(rng, &book, 0.02);
  const std::vector<uint8_t> script = PatchListBytes(edits);
  MemoryStream scriptStream, source, target;
  scriptStream.Attach(const_cast<uint8_t*>(script.data()), static_cast<uint32_t>(script.size()), kForReading);
  source.Attach(const_cast<uint8_t*>(oldBlock.data()), static_cast<uint32_t>(oldBlock.size()), kForReading);
  std::vector<uint8_t> room(oldBlock.size() * 2);
  target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
  uint32_t written = 0;
  ASSERT_EQ(PatchBookBlock(&scriptStream, &source, &target, &written), kBookOk);
  const std::vector<uint8_t> expected = BookBlockBytes(book);
  ASSERT_EQ(written, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + written), expected);
  EXPECT_EQ(source.position, oldBlock.size());
  EXPECT_EQ(scriptStream.position, script.size());
}

}  // namespace
