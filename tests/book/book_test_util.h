// Helpers for the book suites: looking at chains and entries as plain values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "book/book_table.h"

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
