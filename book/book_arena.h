// The storage behind one BookTable: nodes and entry arrays are carved out of a
// few large chunks instead of one heap block each, and freed pieces are kept on
// free lists by size for the next request of the same size. Everything is
// released at once when the arena dies.
#pragma once

#include <cstddef>
#include <cstdint>

struct BookEntry;
class BookNode;

class BookArena {
 public:
  BookArena() = default;
  ~BookArena();
  BookArena(const BookArena&) = delete;
  BookArena& operator=(const BookArena&) = delete;

  // Reserves one chunk big enough for `nodes` nodes and `entries` entries, so
  // that a table read from an image lives in a single allocation. False when
  // memory runs out.
  bool Reserve(size_t nodes, size_t entries);

  // Null when memory runs out.
  BookNode* NewNode();
  BookEntry* NewEntries(int32_t count);

  void FreeNode(BookNode* node);
  void FreeEntries(BookEntry* entries, int32_t count);

 private:
  void* Allocate(size_t bytes);

  struct Chunk {
    Chunk* next;
    size_t size;
    size_t used;
  };
  struct FreeItem {
    FreeItem* next;
  };
  static constexpr int kFreeListCount = 257;

  Chunk* chunks_ = nullptr;
  FreeItem* freeNodes_ = nullptr;
  FreeItem* freeEntries_[kFreeListCount] = {};
};
