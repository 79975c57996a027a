// What a book's rewrite has done, told as it goes, for progress reports:
// bytes of book images read (uncompressed out of an old block) or written
// (handed to zlib for a new one), and each divided book's section once it is
// written. Always told on the thread that called the book function, never on
// a worker thread.
#pragma once

#include <cstdint>

struct BookWork {
  uint64_t bytes;   // more image bytes read or written (0 with a section)
  int32_t section;  // a divided book's section now written, 0 to 63; -1 otherwise
};
typedef void (*BookWorkHook)(void* context, const BookWork& work);

struct WorkMeter {
  BookWorkHook hook = nullptr;
  void* context = nullptr;

  void Add(uint64_t bytes) const {
    if (hook != nullptr && bytes > 0) hook(context, BookWork{bytes, -1});
  }
  void SectionWritten(int32_t section) const {
    if (hook != nullptr) hook(context, BookWork{0, section});
  }
};
