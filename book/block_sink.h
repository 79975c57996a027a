// Sinks that compress a book image into a block (its framing: docs/formats.md,
// "Book block") at zlib's default level, a window at a time, the compressed
// bytes the same as one compress() call over the whole image would make,
// without the image ever held whole. And the one place where a block's sizes
// are stored and, for a block written as it comes, filled in behind it.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "book/image_sink.h"
#include "stream/heap_block.h"

class ByteStream;

// The room given to compress for an image of `imageSize` bytes:
// imageSize + 12 + imageSize / 500, more than zlib's documented worst case.
uint64_t CompressedRoom(uint32_t imageSize);

// Stores a block's sizes (its framing's first bytes) at `out`; returns the
// byte behind them.
uint8_t* StoreBlockSizes(uint8_t* out, uint32_t compressedSize, uint32_t rawSize);

// For a block written to `target` before its sizes are known: writes zeros
// where they go, at the stream's position, which goes to `*sizesAt`. kBookOk
// or kBookWriteFailed.
BookResult ReserveBlockSizes(ByteStream* target, int32_t* sizesAt);
// Writes the sizes at `sizesAt` and goes back to where the stream stood.
// kBookOk or kBookWriteFailed.
BookResult FillBlockSizes(ByteStream* target, int32_t sizesAt, uint32_t compressedSize, uint32_t rawSize);

// What the block sinks share: the image handed to zlib, and the rule of their
// failures. Nothing may be put before Begin.
class BlockSink : public ImageSink {
 public:
  ~BlockSink() override;

  // Starts a block for `rawSize` bytes (before any Room or Put): kBookOk,
  // kBookOutOfMemory, kBookTooLarge (its compressed form could pass 2 GiB;
  // nothing written) or kBookWriteFailed.
  BookResult Begin(uint32_t rawSize);

  void Put(const uint8_t* data, uint32_t size) override;

 protected:
  BlockSink() = default;

  // The size of the buffer that zlib's output goes into, for a compressed
  // form of at most `room` bytes.
  virtual uint32_t OutputSize(uint64_t room) const = 0;
  // Readies the output once zlib is set up: kBookOk or the failure.
  virtual BookResult StartOutput() = 0;
  // Makes the full output buffer free again: false (the failure in result_)
  // when it cannot.
  virtual bool DrainOutput() = 0;
  // Hands the window to zlib and compresses the rest: kBookOk or the
  // failure, also when more or fewer bytes came than were begun for.
  BookResult FinishImage();

  z_stream zs_ = {};
  uint32_t rawSize_ = 0;
  HeapBlock out_;  // the output buffer
  uint32_t outSize_ = 0;

 private:
  // Hands the window to zlib and makes it free again.
  void Flush() override;
  // Compresses zs_'s input with `flush`, draining the output as it fills.
  void Deflate(int flush);

  bool started_ = false;  // zs_ is initialized
  uint64_t putSize_ = 0;  // image bytes handed over so far
  HeapBlock window_;      // image bytes waiting for zlib
};

// Into a block kept in memory, sizes and zlib data.
class MemoryBlockSink : public BlockSink {
 public:
  // Compresses the rest and ends the block: kBookOk, with the block in
  // `*block` and its length (8 + compressed size) in `*blockSize` (either
  // may be null), or the failure.
  BookResult Finish(HeapBlock* block, uint32_t* blockSize);

 private:
  // Room for zlib's worst case behind the sizes: it cannot fill up.
  uint32_t OutputSize(uint64_t room) const override;
  BookResult StartOutput() override;
  bool DrainOutput() override;
};

// Into a block written to a stream from its position on as it comes, its
// sizes filled in at the end.
class StreamBlockSink : public BlockSink {
 public:
  explicit StreamBlockSink(ByteStream* stream) : stream_(stream) {}

  // Compresses the rest, writes it and fills in the block's sizes, leaving
  // the stream behind the block: kBookOk, with the block's length
  // (8 + compressed size) in `*blockSize` (may be null), or the failure.
  BookResult Finish(uint32_t* blockSize);

 private:
  uint32_t OutputSize(uint64_t room) const override;
  BookResult StartOutput() override;
  bool DrainOutput() override;

  ByteStream* stream_;
  int32_t sizesAt_ = 0;      // the stream's position at the block's sizes
  uint64_t compressed_ = 0;  // compressed bytes written so far
};
