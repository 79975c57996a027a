// A heap block of bytes released with free(): the engine's buffers, allocated
// without exceptions so that running out of memory is a result, not a throw.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

using HeapBlock = std::unique_ptr<uint8_t, FreeDeleter>;

// `size` bytes (at least one, so that an empty block is still a valid pointer),
// or null when memory runs out.
inline HeapBlock AllocateBlock(size_t size) { return HeapBlock(static_cast<uint8_t*>(malloc(size ? size : 1))); }
