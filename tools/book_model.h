// A plain model of one opening book and of what a patch does to it, written
// from the book's rules and kept apart from the engine's BookTable, so that
// the books, images and book files that tests expect are not made by the code
// that they test.
//
// The rules: a book has a fixed number of buckets. Key (low, high) belongs to
// bucket (low XOR high) mod the bucket count, whose chain holds one node per
// key, keys in strictly descending order (high word first, both unsigned). A
// node holds its key's entries in order, at least one; an entry's identity is
// the low 16 bits of its word, and a node holds each identity once.
#pragma once

#include <cstdint>
#include <vector>

#include "book/book_table.h"

struct ModelNode {
  BookKey key;
  std::vector<BookEntry> entries;
};

class BookModel {
 public:
  // An empty book of `bucketCount` buckets, at least 1.
  explicit BookModel(uint32_t bucketCount);

  uint32_t BucketCount() const { return static_cast<uint32_t>(buckets.size()); }
  uint32_t BucketOf(const BookKey& key) const { return (key.low ^ key.high) % BucketCount(); }
  uint64_t NodeCount() const;
  uint64_t EntryCount() const;
  // 12 + 6 per bucket + 13 per node + 8 per entry: the length of the image.
  uint64_t ImageSize() const;

  // The key's node, or null.
  const ModelNode* Find(const BookKey& key) const;

  // Overwrites the key's entry of the same identity, both words
  // (kInsertReplaced); or puts the entry last in the key's node
  // (kInsertAppended); or makes a node of the one entry for a new key, in its
  // place in the chain (kInsertNewKey). No limit is checked here.
  InsertResult Insert(const BookKey& key, const BookEntry& entry);

  // Removes the key's first entry of `identity`, and the key's node with its
  // last entry; the other entries keep their order. kRemoved, or kNotFound
  // (nothing changes).
  RemoveResult Remove(const BookKey& key, uint16_t identity);

  // Applies the patch record list at the front of `list`: records of { low
  // u32, high u32, count u8, count x { word u32, value u32 } }, little-endian,
  // ended by a low word below 64 or equal to 0xFFFFFFFF, or by the end of the
  // bytes. In each record's order, an entry whose word's high 16 bits are all
  // set and whose value is 0xFFFFFFFF removes its identity; any other entry is
  // inserted. Returns the bytes that the list took, its terminator included;
  // -1 when the bytes end inside a record, none of which is applied (the
  // records before it are).
  int64_t ApplyPatchList(const std::vector<uint8_t>& list);

  // Orders each node's entries by identity, unsigned, with a selection sort:
  // for each position in turn, the smallest identity at or after it (the
  // first of equals) is swapped into it. Two entries of one identity, which
  // only a book built by hand holds, may change places.
  void SortEntries();

  // Whether the book fits an image: no bucket of more than 65,535 nodes, no
  // node of more than 255 entries, less than 4 GiB in all.
  bool FitsImage() const;

  // The book image: a 12-byte header (bucket, node and entry counts), a
  // 6-byte record per bucket (its first node's index, its node count u16), a
  // 13-byte record per node, bucket by bucket in chain order (low, high, its
  // first entry's index, its entry count u8), then an 8-byte record per entry
  // (word, value), node by node; all little-endian. Empty when the book does
  // not fit one.
  std::vector<uint8_t> Image() const;

  // Each bucket's chain, in order. Open so that a test can build a book that
  // breaks the rules (a chain out of order, an identity twice in a node) and
  // see what the engine makes of its image; Insert and Remove assume them.
  std::vector<std::vector<ModelNode>> buckets;

 private:
  // The counts, the image's length and whether it fits one, in one pass.
  struct Counts {
    uint64_t nodes = 0;
    uint64_t entries = 0;
    uint64_t imageSize = 0;
    bool withinLimits = true;
  };
  Counts Tally() const;
};
