// The bytes of a book image as the image reader takes them, front to back:
// straight from memory, or uncompressed a window at a time out of a block's
// zlib data, which lies in memory or is read a piece at a time from a stream.
// A block's image is never held whole unless a caller asks for it (TakeAll),
// so loading a block costs memory for its table, not for its image too.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"
#include "stream/heap_block.h"

class ByteStream;

// A block as read from its source: its sizes and its compressed bytes.
struct BlockFrame {
  HeapBlock compressed;
  uint32_t compressedSize = 0;
  uint32_t rawSize = 0;
};

class ImageSource {
 public:
  // The most that one Take returns.
  static constexpr uint32_t kMaxTake = 4096;

  // Over `size` bytes at `data`, which stay the caller's and must outlive the
  // source.
  ImageSource(const uint8_t* data, uint32_t size);
  // Over a block whose compressed bytes are in memory: the source keeps them
  // and releases them as soon as its zlib stream has ended.
  explicit ImageSource(BlockFrame frame);
  // Over a block's zlib data of `compressedSize` bytes, read from `stream`
  // (standing at the data) as needed and left at the block's end.
  ImageSource(ByteStream* stream, uint32_t compressedSize, uint32_t rawSize);
  // Either block's data must end its zlib stream within its compressed bytes
  // and uncompress to at most its raw size.
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // The next `count` bytes (at most kMaxTake), valid until the next call.
  // Null when the data ends first or fails (see result()).
  const uint8_t* Take(uint32_t count) {
    if (static_cast<uint32_t>(end_ - next_) < count) return Refill(count);
    const uint8_t* taken = next_;
    next_ += count;
    return taken;
  }

  // Copies the next `count` bytes to `dest` (a block's data is uncompressed
  // straight into it). False when the data ends first or fails.
  bool Read(uint8_t* dest, uint64_t count);

  // Asked before anything is allocated for `length` more bytes that a header
  // promises: false when they cannot all be there (beyond the raw size, or
  // beyond the memory). A promise beyond what the compressed data plausibly
  // holds makes a block source uncompress the rest into memory first (as
  // TakeAll), so that nothing is allocated for bytes that are not really there.
  bool Promise(uint64_t length);

  // Uncompresses whatever was not taken and checks that the zlib data ends
  // within the block, then releases the source's buffers: nothing more can be
  // taken. kBookOk or the result.
  BookResult Finish();

  // Everything not yet taken, to the end of the data, as one new heap block of
  // `*size` bytes. The block grows with the data that really comes out, never
  // straight to a damaged raw size. kBookOk, kBookDamagedBlock or
  // kBookOutOfMemory.
  BookResult TakeAll(HeapBlock* data, uint32_t* size);

  // kBookOk, kBookDamagedBlock (zlib data damaged, cut short or longer than the
  // raw size) or kBookOutOfMemory.
  BookResult result() const { return result_; }

  // Tells `meter` (which must outlive the source; may be null) of the bytes
  // uncompressed out of the block as they come out.
  void MeterWith(const WorkMeter* meter) { meter_ = meter; }

 private:
  // Sets up zlib and the window for a block of `compressedSize` bytes.
  void Start(uint32_t compressedSize, uint32_t rawSize);
  const uint8_t* Refill(uint32_t count);
  // Uncompresses into up to `room` bytes at `out`; the count that came out.
  uint32_t InflateInto(uint8_t* out, uint32_t room);
  bool Inflating() const { return started_ && !ended_ && result_ == 0; }

  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  BookResult result_ = kBookOk;

  // A block's data.
  z_stream zs_ = {};
  bool started_ = false;  // zs_ is initialized
  bool ended_ = false;    // the zlib stream has ended
  ByteStream* stream_ = nullptr;
  uint32_t compressedSize_ = 0;
  uint32_t unread_ = 0;  // compressed bytes still in the stream
  uint32_t rawSize_ = 0;
  uint64_t produced_ = 0;  // bytes uncompressed so far
  HeapBlock input_;        // the block's compressed bytes, or a piece of them read from the stream
  HeapBlock window_;       // uncompressed bytes, or the whole rest after TakeAll
  const WorkMeter* meter_ = nullptr;
};
