/*
 * Manages one malloc block whose `text` and `capacity` change together: Append computes the exact
 * size and calls Grow, which leaves a first allocation to Reset and otherwise copies into a new
 * block before freeing the old one.
 */
#include "stream/text_buffer.h"

#include <cstdlib>
#include <cstring>

TextBuffer::~TextBuffer() { free(text); }

int32_t TextBuffer::Reset(int32_t size) {
  if (size < 1) size = 1;
  if (size <= capacity) {
    text[0] = '\0';
    return 0;
  }
  Release();
  char* storage = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (storage == nullptr) return -1;
  storage[0] = '\0';
  text = storage;
  capacity = size;
  return 0;
}

int32_t TextBuffer::Grow(int32_t size) {
  if (size <= capacity) return 0;
  // Without storage `text` is null, so the strlen below must not be reached.
  if (capacity == 0) return Reset(size);
  char* storage = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (storage == nullptr) return -1;
  memcpy(storage, text, strlen(text) + 1);
  free(text);
  text = storage;
  capacity = size;
  return 0;
}

int32_t TextBuffer::Append(const char* s) {
  const size_t addition = strlen(s);
  const size_t length = capacity == 0 ? 0 : strlen(text);
  // Checked in size_t before the cast, so `needed` cannot turn negative.
  if (length + addition + 1 > static_cast<size_t>(INT32_MAX)) return -1;
  const int32_t needed = static_cast<int32_t>(length + addition + 1);
  if (Grow(needed) != 0) return -1;
  memcpy(text + length, s, addition + 1);
  return 0;
}

void TextBuffer::Release() {
  free(text);
  text = nullptr;
  capacity = 0;
}
