// Helpers for the book suites: looking at chains and entries as plain values.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "book/book_format.h"
#include "book/book_table.h"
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
