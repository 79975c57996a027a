// Helpers for the book suites: looking at chains and entries as plain values,
// patching and loading blocks in memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_table.h"
#include "book/pieced_block.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

using KeyPair = std::pair<uint32_t, uint32_t>;  // (low, high)

inline std::vector<KeyPair> ChainKeys(const BookTable& table, uint32_t bucket) {
  std::vector<KeyPair> keys;
  for (const BookNode* n = table.buckets[bucket]; n != nullptr; n = n->next) keys.push_back({n->low, n->high});
  return keys;
}

inline const BookNode* FindNode(const BookTable& table, uint32_t low, uint32_t high) {
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    for (const BookNode* n = table.buckets[b]; n != nullptr; n = n->next) {
      if (n->low == low && n->high == high) return n;
    }
  }
  return nullptr;
}

inline std::vector<std::pair<uint32_t, uint32_t>> Entries(const BookNode* node) {
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (int32_t i = 0; node != nullptr && i < node->entryCount; ++i) {
    entries.push_back({node->entries[i].word, node->entries[i].value});
  }
  return entries;
}

inline bool operator==(const BookEntry& a, const BookEntry& b) { return a.word == b.word && a.value == b.value; }

// One patch of a block over in-memory streams.
struct PatchedBlock {
  BookResult result = kBookOk;
  uint32_t blockSize = 0;
  std::vector<uint8_t> block;  // what reached the target
  uint32_t scriptPosition = 0;
  uint32_t sourcePosition = 0;
};

// Patches `oldBlock` with `script` on the calling thread (`pieces` null) or
// with the new image compressed in pieces, into a target of `targetRoom`
// bytes.
inline PatchedBlock PatchInMemory(const std::vector<uint8_t>& oldBlock, const std::vector<uint8_t>& script,
                                  const PieceOptions* pieces, size_t targetRoom) {
  MemoryStream scriptStream, source, target;
  scriptStream.Attach(const_cast<uint8_t*>(script.data()), static_cast<uint32_t>(script.size()), kForReading);
  source.Attach(const_cast<uint8_t*>(oldBlock.data()), static_cast<uint32_t>(oldBlock.size()), kForReading);
  std::vector<uint8_t> room(targetRoom);
  target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
  PatchedBlock out;
  out.result = pieces == nullptr ? PatchBookBlock(&scriptStream, &source, &target, &out.blockSize)
                                 : PatchBookBlockInPieces(&scriptStream, &source, &target, &out.blockSize, *pieces);
  out.block.assign(room.begin(), room.begin() + target.position);
  out.scriptPosition = scriptStream.position;
  out.sourcePosition = source.position;
  return out;
}

// The book a block holds, as the project's loader reads it; null when it
// does not load.
inline std::unique_ptr<BookTable> LoadedBlock(const std::vector<uint8_t>& block) {
  MemoryStream stream;
  stream.Attach(const_cast<uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), kForReading);
  BookResult result = kBookOk;
  return std::unique_ptr<BookTable>(LoadBookBlock(&stream, &result));
}

// What zlib's uncompress() makes of a block's data (sizes, then the zlib
// stream), with room for one byte more than its raw size; empty when it fails.
inline std::vector<uint8_t> UncompressBlock(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> image(LoadLe32(block.data() + 4) + size_t{1});
  uLongf length = image.size();
  if (uncompress(image.data(), &length, block.data() + kBlockHeaderSize, block.size() - kBlockHeaderSize) != Z_OK) {
    return {};
  }
  image.resize(length);
  return image;
}
