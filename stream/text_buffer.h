// A growable, NUL-terminated byte string (Shift-JIS text on Windows; lengths
// count bytes, sizes include the terminating NUL).
//
// Users read both fields directly: `text` as the string, and `text` with
// `capacity` as room that a system call may write a NUL-terminated string into
// (after Reset). Growth is exact: a size that does not fit allocates exactly
// that size; nothing shrinks except through Release. Only allocation fails, as a
// -1 result; nothing throws.
#pragma once

#include <cstdint>

struct TextBuffer {
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Makes room for `size` bytes and empties the string. Storage that is large
  // enough is kept; otherwise it is released and `size` bytes are allocated.
  // 0, or -1 when that allocation fails, leaving the buffer without storage
  // (capacity 0, text null). A size below 1 counts as 1.
  int32_t Reset(int32_t size);

  // Makes room for `size` bytes and keeps the string. 0, or -1 when the
  // allocation fails, leaving storage and string as they were.
  int32_t Grow(int32_t size);

  // Appends the NUL-terminated string `s`, which must not lie inside this
  // buffer's storage. 0, or -1 with the string unchanged when memory runs out
  // or the result would not fit a 32-bit size.
  int32_t Append(const char* s);

  // Frees the storage; the buffer is then as new. Harmless when repeated.
  void Release();

  int32_t capacity = 0;  // bytes allocated for `text`, its NUL included; 0: none
  char* text = nullptr;  // owned; null while capacity is 0
};
