// Compares two books key by key: which keys and entries the newer one adds,
// changes and drops. The package builder turns the differences into patch
// records, `book diff` prints them, and the builder's check compares books by
// content with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "book/book_table.h"

// One key whose entries differ. Entries are in ascending identity order.
struct KeyChange {
  BookKey key{0, 0};
  int32_t oldCount = 0;             // entries before; 0: the key is new
  int32_t newCount = 0;             // entries after; 0: the key is gone
  std::vector<BookEntry> added;     // identities only the new book holds
  std::vector<BookEntry> changed;   // the new entries whose identity the old book holds with another word or value
  std::vector<BookEntry> previous;  // the old entries of `changed`, in the same order
  std::vector<BookEntry> removed;   // old entries whose identity the new book lacks
};

struct BookDiffSummary {
  uint64_t keysAdded = 0, keysRemoved = 0, keysChanged = 0;
  uint64_t entriesAdded = 0, entriesChanged = 0, entriesRemoved = 0;
  // Either book holds one identity twice in a key, or one key twice.
  bool repeats = false;
  // False when the visitor stopped the comparison early.
  bool complete = true;
  bool Same() const { return keysAdded + keysRemoved + keysChanged == 0; }
  // Adds another comparison's counts (of other blocks) to these.
  void Add(const BookDiffSummary& other);
};

// Returns false to stop the comparison.
using KeyChangeVisitor = std::function<bool(const KeyChange&)>;

// True when every key of `table` lies in its own bucket and every chain is in
// strictly descending key order: the order that the table's searches rely on.
bool KeepsChainOrder(const BookTable& table);

// Calls `visit` for each key whose entries differ between `before` and
// `after`. With equal bucket counts and chains in order (KeepsChainOrder) both
// books are walked bucket by bucket in one pass, keys in chain order;
// otherwise all keys are sorted first. Entries are compared by identity, whatever
// their order in the node.
BookDiffSummary DiffBooks(const BookTable& before, const BookTable& after, const KeyChangeVisitor& visit);

// The same over all keys of several tables on each side (the sections of a
// divided book, or books of different layouts), in descending key order.
BookDiffSummary DiffKeySets(const std::vector<const BookTable*>& before, const std::vector<const BookTable*>& after,
                            const KeyChangeVisitor& visit);

// A key as the tools print it: "HIGHWORD:LOW_WORD" in hexadecimal.
std::string KeyText(const BookKey& key);

// "12 keys (3 new, 1 gone, 8 changed), entries +10 new ~4 changed -6 gone".
std::string SummaryText(const BookDiffSummary& summary);
