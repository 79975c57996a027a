// The in-memory form of one opening book: a hash table of a fixed number of
// buckets, each a singly linked chain of nodes in strictly descending key order
// (high word first, then low word, unsigned), one node per 64-bit key, each
// node holding a short array of 8-byte entries. Of an entry the table reads
// only its identity, the low 16 bits of `word`.
//
// A table gets its buckets only from ReadBookImage (book_image.h); it never
// grows, shrinks or rehashes. Nodes and entry arrays belong to the table and
// are released with it.
#pragma once

#include <cstdint>

#include "book/book_arena.h"
#include "book/book_result.h"

class ByteStream;
class ImageSink;

struct BookKey {
  uint32_t low;
  uint32_t high;
};

struct BookEntry {
  uint32_t word;   // low 16 bits: the identity within the node
  uint32_t value;  // carried along, never read by the table
};

inline uint16_t EntryIdentity(const BookEntry& entry) { return static_cast<uint16_t>(entry.word); }

class BookNode {
 public:
  uint32_t low;
  uint32_t high;
  int32_t entryCount;
  BookNode* next;
  BookEntry* entries;  // exactly entryCount entries after an append
};

enum InsertResult : int32_t {
  kInsertReplaced = 1,  // an entry with the same identity was overwritten (both words)
  kInsertAppended = 2,  // the entry was appended to the key's node
  kInsertNewKey = 3,    // the key was new and a node was made for it, in chain order
  kInsertFailed = -1,   // nothing changed: the table has no buckets, or memory ran out
};

enum RemoveResult : int32_t {
  kRemoved = 1,
  kNotFound = 0,  // no such key or identity: the table is unchanged
};

class BookTable {
 public:
  BookTable() = default;
  ~BookTable();
  BookTable(const BookTable&) = delete;
  BookTable& operator=(const BookTable&) = delete;

  // Stores `entry` under `key`.
  InsertResult Insert(const BookKey& key, const BookEntry& entry);

  // Removes the key's first entry with the identity of `entry`, and the node
  // with it when it was the last.
  RemoveResult Remove(const BookKey& key, const BookEntry& entry);

  // The key's node as Insert and Remove find it (chains in order), or null.
  const BookNode* Find(const BookKey& key) const;

  // The bucket whose chain holds `key`; the table must have buckets.
  uint32_t BucketOf(const BookKey& key) const { return (key.low ^ key.high) % bucketCount; }

  // Orders every node's entries by identity (unsigned) with a selection sort:
  // among equal identities the lowest position wins, so the sort is not
  // stable. Always 0.
  int32_t SortEntries();
  // The same for the nodes of buckets `first` to `end` - 1.
  void SortBucketEntries(uint32_t first, uint32_t end);

  // Writes the table's image (book_image.h) at the stream's position. kBookOk;
  // kBookTooLarge (nothing written) when the table exceeds what an image can
  // carry (see FitsImage); kBookOutOfMemory.
  BookResult WriteBookImage(ByteStream* stream) const;

  // Writes the image into `size` bytes of `buffer`. kBookOk;
  // kBookBufferTooSmall (nothing written) when the buffer is smaller than
  // ImageSize(); kBookTooLarge as WriteBookImage.
  BookResult StoreBookImage(void* buffer, uint32_t size) const;

  // Hands the image to `sink`, a block sink begun for ImageSize() bytes
  // (block_sink.h), or any other sink (image_sink.h).
  // kBookOk, or kBookTooLarge (nothing handed over) as WriteBookImage.
  BookResult PutBookImage(ImageSink* sink) const;

  // The image in two parts, for a writer that makes them apart: its head (the
  // header, the bucket records and the node records; the table must fit an
  // image), and its entry records, which follow the head, bucket by bucket:
  // those of buckets `first` to `end` - 1.
  void PutImageHead(ImageSink* sink) const;
  void PutBucketEntries(ImageSink* sink, uint32_t first, uint32_t end) const;

  // 12 + 6 * bucketCount + 13 * nodeCount + 8 * entryCount, without overflow.
  uint64_t ImageSize() const;

  // True when no bucket holds more than 65,535 nodes, no node more than 255
  // entries, and the image is smaller than 4 GiB.
  bool FitsImage() const;

  // Makes an empty table of `count` buckets; false when memory runs out.
  // Only the image reader calls this.
  bool SetBuckets(uint32_t count);

  uint32_t bucketCount = 0;
  int32_t nodeCount = 0;
  int32_t entryCount = 0;
  int32_t* bucketNodeCounts = nullptr;
  BookNode** buckets = nullptr;
  BookArena arena;

 private:
  // The link that points to the key's node, or to the node before which the
  // key belongs (the chain's last link when it belongs at the end).
  BookNode** FindLink(const BookKey& key) const;
};
