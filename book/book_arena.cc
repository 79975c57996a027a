#include "book/book_arena.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "book/book_table.h"

namespace {

// Nodes hold pointers and entries 32-bit words; 8 bytes suit both on every
// target, and an entry array is always a multiple of it.
constexpr size_t kAlign = 8;
constexpr size_t kDefaultChunk = 64 * 1024;

size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// A table read from a large image fills its one chunk front to back at once.
// Where the system offers large pages, such a chunk asks for them: one fault
// per 2 MB instead of per 4 KB, which otherwise costs as much as reading the
// image.
void AdviseLargePages(void* block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLargePage = 2u << 20;
  if (size < 2 * kLargePage) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

BookArena::~BookArena() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    free(chunks_);
    chunks_ = next;
  }
}

void* BookArena::Allocate(size_t bytes) {
  bytes = RoundUp(bytes);
  const size_t header = RoundUp(sizeof(Chunk));
  if (chunks_ == nullptr || chunks_->size - chunks_->used < bytes) {
    size_t size = bytes > kDefaultChunk ? bytes : kDefaultChunk;
    if (size > SIZE_MAX - header) return nullptr;
    Chunk* chunk = static_cast<Chunk*>(malloc(header + size));
    if (chunk == nullptr) return nullptr;
    chunk->size = size;
    chunk->used = 0;
    // A partly used chunk stays behind the new one; its rest is not reused.
    chunk->next = chunks_;
    chunks_ = chunk;
  }
  void* piece = reinterpret_cast<char*>(chunks_) + header + chunks_->used;
  chunks_->used += bytes;
  return piece;
}

bool BookArena::Reserve(size_t nodes, size_t entries) {
  const uint64_t bytes = static_cast<uint64_t>(RoundUp(sizeof(BookNode))) * nodes +
                         static_cast<uint64_t>(sizeof(BookEntry)) * entries + kAlign;
  if (bytes > SIZE_MAX / 2) return false;
  if (bytes <= kDefaultChunk) return true;
  const size_t header = RoundUp(sizeof(Chunk));
  Chunk* chunk = static_cast<Chunk*>(malloc(header + static_cast<size_t>(bytes)));
  if (chunk == nullptr) return false;
  AdviseLargePages(chunk, header + static_cast<size_t>(bytes));
  chunk->size = static_cast<size_t>(bytes);
  chunk->used = 0;
  chunk->next = chunks_;
  chunks_ = chunk;
  return true;
}

BookNode* BookArena::NewNode() {
  if (freeNodes_ != nullptr) {
    FreeItem* item = freeNodes_;
    freeNodes_ = item->next;
    return reinterpret_cast<BookNode*>(item);
  }
  return static_cast<BookNode*>(Allocate(sizeof(BookNode)));
}

void BookArena::FreeNode(BookNode* node) {
  FreeItem* item = reinterpret_cast<FreeItem*>(node);
  item->next = freeNodes_;
  freeNodes_ = item;
}

// Entry arrays are packed without rounding, so that the entries of a table
// read from an image lie back to back; an entry is 8 bytes, enough to hold a
// free-list link.
BookEntry* BookArena::NewEntries(int32_t count) {
  if (count <= 0) return nullptr;
  if (count < kFreeListCount && freeEntries_[count] != nullptr) {
    FreeItem* item = freeEntries_[count];
    freeEntries_[count] = item->next;
    return reinterpret_cast<BookEntry*>(item);
  }
  const size_t bytes = sizeof(BookEntry) * static_cast<size_t>(count);
  if (chunks_ != nullptr && chunks_->size - chunks_->used >= bytes) {
    void* piece = reinterpret_cast<char*>(chunks_) + RoundUp(sizeof(Chunk)) + chunks_->used;
    chunks_->used += bytes;
    return static_cast<BookEntry*>(piece);
  }
  return static_cast<BookEntry*>(Allocate(bytes));
}

void BookArena::FreeEntries(BookEntry* entries, int32_t count) {
  if (entries == nullptr || count <= 0 || count >= kFreeListCount) return;
  FreeItem* item = reinterpret_cast<FreeItem*>(entries);
  item->next = freeEntries_[count];
  freeEntries_[count] = item;
}
