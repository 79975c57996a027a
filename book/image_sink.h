// Where a book image goes as it is written, front to back: a small family of
// sinks with one base, as the streams are. The writer asks the base for room
// (Room) or hands it bytes (Put); each kind of sink does its own with them:
//
//   MemoryImageSink   straight into memory that stays the caller's (here)
//   MemoryBlockSink   compressed into a block kept in memory (block_sink.h)
//   StreamBlockSink   compressed into a block written to a stream as it comes
//                     (block_sink.h)
//   PiecedImageSink   cut into pieces handed on to be compressed apart
//                     (piece_sink.h)
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"

class ImageSink {
 public:
  // The most that one Room asks for.
  static constexpr uint32_t kMaxRoom = 4096;

  virtual ~ImageSink() = default;
  ImageSink(const ImageSink&) = delete;
  ImageSink& operator=(const ImageSink&) = delete;

  // Room for the next `count` bytes (at most kMaxRoom), to be filled now.
  uint8_t* Room(uint32_t count) {
    if (static_cast<uint32_t>(end_ - next_) < count) Flush();
    uint8_t* room = next_;
    next_ += count;
    return room;
  }

  // The next `size` bytes, straight from `data`.
  virtual void Put(const uint8_t* data, uint32_t size) = 0;

  // Tells `meter` (which must outlive the sink; may be null) of the image
  // bytes as the sink hands them on.
  void MeterWith(const WorkMeter* meter) { meter_ = meter; }

 protected:
  ImageSink() = default;

  // Hands on what the window holds and makes room behind it for at least
  // kMaxRoom bytes (or calls Discard).
  virtual void Flush() = 0;
  // Makes [next, end) the room that Room gives out of.
  void SetWindow(uint8_t* next, uint8_t* end) {
    next_ = next;
    end_ = end;
  }
  // From now on, bytes go nowhere (past the end of memory, or after a
  // failure).
  void Discard() { SetWindow(discarded_, discarded_ + kMaxRoom); }

  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  BookResult result_ = kBookOk;
  const WorkMeter* meter_ = nullptr;

 private:
  uint8_t discarded_[kMaxRoom];  // takes what goes nowhere
};

// Into exactly `size` bytes at `out`, which stay the caller's.
class MemoryImageSink : public ImageSink {
 public:
  MemoryImageSink(uint8_t* out, uint32_t size);

  void Put(const uint8_t* data, uint32_t size) override;

  // Ends the image: kBookOk, or kBookTooLarge when more or fewer bytes came
  // than the memory holds.
  BookResult Finish() const;

 private:
  // Past the end: the bytes are dropped and Finish reports it.
  void Flush() override;

  uint8_t* memoryEnd_;
  bool overflowed_ = false;
};
