// Where a book image goes as it is written, front to back: straight into
// memory; or compressed at zlib's default level, a window at a time, into a
// block (compressed size, raw size, zlib data) that is kept in memory or
// written to a stream as it comes, the compressed bytes the same as one
// compress() call over the whole image would make, without the image ever
// held whole; or cut into pieces of a fixed size, each handed on as soon as
// it is complete, to be compressed apart (deflate_pieces.h).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"
#include "stream/heap_block.h"

class ByteStream;

// A piece of an image, as a sink in pieces hands it on.
struct ImagePiece {
  HeapBlock bytes;              // `dictionarySize` bytes of the image before the piece, then the piece
  uint32_t dictionarySize = 0;  // up to kDeflateDictionarySize
  uint32_t size = 0;
  int32_t index = 0;   // 0, 1, ... in the order cut
  bool final = false;  // the sink's last piece, handed on by Finish

  const uint8_t* data() const { return bytes.get() + dictionarySize; }
};

// Takes a piece from a sink; a failure stops the sink, whose Finish returns it.
typedef BookResult (*PieceTaker)(void* context, ImagePiece* piece);

// The room given to compress for an image of `imageSize` bytes:
// imageSize + 12 + imageSize / 500, more than zlib's documented worst case.
uint64_t CompressedRoom(uint32_t imageSize);

class ImageSink {
 public:
  // The most that one Room asks for.
  static constexpr uint32_t kMaxRoom = 4096;

  // Into exactly `size` bytes at `out`, which stay the caller's.
  ImageSink(uint8_t* out, uint32_t size);
  // Into a block: kept in memory (Finish hands it over) when `stream` is null,
  // or else written to `stream` from its position on.
  explicit ImageSink(ByteStream* stream);
  // Into pieces of exactly `pieceSize` bytes (at least 1), the last one 1 to
  // `pieceSize` bytes long (or empty when no byte came), each handed to
  // `taker` with `context` as soon as it is complete. Needs no Begin.
  ImageSink(uint32_t pieceSize, PieceTaker taker, void* context);
  ~ImageSink();
  ImageSink(const ImageSink&) = delete;
  ImageSink& operator=(const ImageSink&) = delete;

  // Starts a block for `rawSize` bytes (before any Room or Put): kBookOk,
  // kBookOutOfMemory, kBookTooLarge (its compressed form could pass 2 GiB;
  // nothing written) or kBookWriteFailed.
  BookResult Begin(uint32_t rawSize);

  // Room for the next `count` bytes (at most kMaxRoom), to be filled now.
  uint8_t* Room(uint32_t count) {
    if (static_cast<uint32_t>(end_ - next_) < count) Flush();
    uint8_t* room = next_;
    next_ += count;
    return room;
  }

  // The next `size` bytes, straight from `data`.
  void Put(const uint8_t* data, uint32_t size);

  // Ends the image. Into memory: kBookOk, or kBookTooLarge when more or fewer
  // bytes came than the memory holds. Into a block: compresses the rest and
  // fills in the block's sizes, and on kBookOk gives the block's length
  // (8 + compressed size) in `*blockSize` (may be null); a block kept in
  // memory goes to `*block` (may be null for a stream). Into pieces: hands on
  // the last piece; kBookOk, kBookOutOfMemory or the taker's failure (both
  // arguments may be null).
  BookResult Finish(HeapBlock* block, uint32_t* blockSize);

  // Tells `meter` (which must outlive the sink; may be null) of the image
  // bytes of a block as they are handed to zlib, or of each piece as it is
  // handed on.
  void MeterWith(const WorkMeter* meter) { meter_ = meter; }

 private:
  // Hands the window to zlib (or, into memory, notes an overflow) and makes
  // the window free again.
  void Flush();
  // Compresses zs_'s input with `flush`, writing out what a stream takes.
  void Deflate(int flush);
  void WriteOut();
  // Hands on every complete piece but one that is not full (Finish: every
  // piece), and sets up the next piece's buffer behind its dictionary.
  void CutPieces(bool finishing);
  // From now on, bytes go nowhere (into memory past its end, or after a
  // failure).
  void Discard();

  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  BookResult result_ = kBookOk;

  // Straight into memory.
  uint8_t* memoryEnd_ = nullptr;
  bool overflowed_ = false;
  uint8_t discarded_[kMaxRoom];  // takes what goes past the end

  // Into a block.
  z_stream zs_ = {};
  bool started_ = false;  // zs_ is initialized
  ByteStream* stream_ = nullptr;
  int32_t blockStart_ = 0;  // the stream's position at the block's sizes
  uint32_t rawSize_ = 0;
  uint64_t putSize_ = 0;     // image bytes handed over so far
  uint64_t compressed_ = 0;  // compressed bytes made so far
  HeapBlock window_;         // image bytes waiting for zlib, or for their piece to fill
  HeapBlock out_;            // the block in memory, or a chunk for the stream
  uint32_t outSize_ = 0;
  const WorkMeter* meter_ = nullptr;

  // Into pieces: window_ holds the dictionary, then the piece being filled.
  PieceTaker taker_ = nullptr;
  void* takerContext_ = nullptr;
  uint32_t pieceSize_ = 0;
  uint32_t dictionarySize_ = 0;
  int32_t pieceIndex_ = 0;
};
