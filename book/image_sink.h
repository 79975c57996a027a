// Where a book image goes as it is written, front to back: straight into
// memory, or compressed at zlib's default level, a window at a time, into a
// block (compressed size, raw size, zlib data) that is kept in memory or
// written to a stream as it comes. The compressed bytes are the same as one
// compress() call over the whole image would make, but the image is never
// held whole.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"
#include "stream/heap_block.h"

class ByteStream;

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
  // memory goes to `*block` (may be null for a stream).
  BookResult Finish(HeapBlock* block, uint32_t* blockSize);

  // Tells `meter` (which must outlive the sink; may be null) of the image
  // bytes of a block as they are handed to zlib.
  void MeterWith(const WorkMeter* meter) { meter_ = meter; }

 private:
  // Hands the window to zlib (or, into memory, notes an overflow) and makes
  // the window free again.
  void Flush();
  // Compresses zs_'s input with `flush`, writing out what a stream takes.
  void Deflate(int flush);
  void WriteOut();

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
  HeapBlock window_;         // image bytes waiting for zlib
  HeapBlock out_;            // the block in memory, or a chunk for the stream
  uint32_t outSize_ = 0;
  const WorkMeter* meter_ = nullptr;
};
