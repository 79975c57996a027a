// Work told as it is done, for progress reports: bytes of book images read
// (uncompressed out of an old block) or written (handed to zlib for a new
// one). Called on the thread that does the work.
#pragma once

#include <cstdint>

typedef void (*WorkHook)(void* context, uint64_t bytes);

struct WorkMeter {
  WorkHook hook = nullptr;
  void* context = nullptr;

  void Add(uint64_t bytes) const {
    if (hook != nullptr && bytes > 0) hook(context, bytes);
  }
};
