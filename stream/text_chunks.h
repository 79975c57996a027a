// Text gathered and appended to a TextBuffer a chunk at a time:
// TextBuffer::Append measures the whole string it appends to and grows it to
// the exact size, so a call per character would cost time in the square of
// the text's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/text_buffer.h"

class TextChunks {
 public:
  explicit TextChunks(TextBuffer* out) : out_(out) {}
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;

  void Bytes(const char* bytes, size_t length) {
    if (fill_ + length > kRoom) Flush();
    memcpy(chunk_ + fill_, bytes, length);
    fill_ += length;
  }
  // A byte that is no text, as the four characters "\xNN".
  void Escaped(uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    const char escaped[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
    Bytes(escaped, sizeof escaped);
  }
  // Appends what is gathered. 0, or -1 when memory ran out on the way.
  int32_t Finish() {
    Flush();
    return failed_ ? -1 : 0;
  }

 private:
  static constexpr size_t kRoom = 256;  // at least the longest piece handed over
  void Flush() {
    chunk_[fill_] = '\0';
    if (!failed_ && out_->Append(chunk_) != 0) failed_ = true;
    fill_ = 0;
  }

  TextBuffer* out_;
  char chunk_[kRoom + 1];
  size_t fill_ = 0;
  bool failed_ = false;
};
