/*
 * Fills a caller's fixed memory with an image, remembering any overrun until Finish.
 */
#include "book/image_sink.h"

#include <cstring>

MemoryImageSink::MemoryImageSink(uint8_t* out, uint32_t size) : memoryEnd_(out + size) { SetWindow(out, out + size); }

void MemoryImageSink::Flush() {
  overflowed_ = true;
  Discard();
}

void MemoryImageSink::Put(const uint8_t* data, uint32_t size) {
  // Data that does not fit is dropped whole, with no part copied.
  if (static_cast<uint32_t>(end_ - next_) < size) {
    Flush();
    return;
  }
  memcpy(next_, data, size);
  next_ += size;
}

BookResult MemoryImageSink::Finish() const { return overflowed_ || next_ != memoryEnd_ ? kBookTooLarge : kBookOk; }
