/*
 * Finds, adds and removes entries in hash chains kept in descending key order. Find, Insert and
 * Remove share one search that yields the link leading to a key's place, so a node is spliced in
 * or cut out the same way at a chain's head as further along. The node and entry totals and the
 * per-bucket counts are updated with each change, because the image size is computed from them
 * without a recount. SetBuckets must succeed before anything can be stored.
 */
#include "book/book_table.h"

#include <cstdlib>

#include "book/book_format.h"

BookTable::~BookTable() {
  free(bucketNodeCounts);
  free(buckets);
  // Nodes and entry arrays go with the arena.
}

// Both new arrays exist before the old ones are freed, so a failure leaves the table as it was.
// Zeroed memory makes every chain empty; nodeCount and entryCount are not reset, so this suits
// only a table without nodes.
bool BookTable::SetBuckets(uint32_t count) {
  int32_t* counts = static_cast<int32_t*>(calloc(count, sizeof(int32_t)));
  BookNode** heads = static_cast<BookNode**>(calloc(count, sizeof(BookNode*)));
  if (counts == nullptr || heads == nullptr) {
    free(counts);
    free(heads);
    return false;
  }
  free(bucketNodeCounts);
  free(buckets);
  bucketNodeCounts = counts;
  buckets = heads;
  bucketCount = count;
  return true;
}

// Descending order lets the walk stop at the first node not above the key. With low words 9, 5, 2
// and equal high words, a search for 6 returns the link inside 9 that points to 5. BucketOf
// divides by bucketCount, so callers rule out zero first.
BookNode** BookTable::FindLink(const BookKey& key) const {
  BookNode** link = &buckets[BucketOf(key)];
  for (BookNode* node = *link; node != nullptr; node = *link) {
    if (node->high < key.high || (node->high == key.high && node->low <= key.low)) break;
    link = &node->next;
  }
  return link;
}

const BookNode* BookTable::Find(const BookKey& key) const {
  if (bucketCount == 0) return nullptr;
  const BookNode* node = *FindLink(key);
  return node != nullptr && node->high == key.high && node->low == key.low ? node : nullptr;
}

InsertResult BookTable::Insert(const BookKey& key, const BookEntry& entry) {
  if (bucketCount == 0) return kInsertFailed;
  BookNode** link = FindLink(key);
  BookNode* node = *link;
  if (node != nullptr && node->high == key.high && node->low == key.low) {
    const uint16_t identity = EntryIdentity(entry);
    for (int32_t i = 0; i < node->entryCount; ++i) {
      if (EntryIdentity(node->entries[i]) == identity) {
        node->entries[i] = entry;
        return kInsertReplaced;
      }
    }
    // Arrays grow by one entry through a copy; the node keeps its old array until the new one is
    // filled, so a failed allocation changes nothing.
    BookEntry* grown = arena.NewEntries(node->entryCount + 1);
    if (grown == nullptr) return kInsertFailed;
    for (int32_t i = 0; i < node->entryCount; ++i) grown[i] = node->entries[i];
    grown[node->entryCount] = entry;
    // Remove never shortens an array, so it holds at least entryCount entries.
    arena.FreeEntries(node->entries, node->entryCount);
    node->entries = grown;
    ++node->entryCount;
    ++entryCount;
    return kInsertAppended;
  }
  BookNode* created = arena.NewNode();
  BookEntry* entries = arena.NewEntries(1);
  if (created == nullptr || entries == nullptr) {
    if (created != nullptr) arena.FreeNode(created);
    return kInsertFailed;
  }
  entries[0] = entry;
  *created = BookNode{key.low, key.high, 1, node, entries};
  *link = created;
  ++nodeCount;
  ++bucketNodeCounts[BucketOf(key)];
  ++entryCount;
  return kInsertNewKey;
}

RemoveResult BookTable::Remove(const BookKey& key, const BookEntry& entry) {
  if (bucketCount == 0) return kNotFound;
  BookNode** link = FindLink(key);
  BookNode* node = *link;
  if (node == nullptr || node->high != key.high || node->low != key.low) return kNotFound;
  const uint16_t identity = EntryIdentity(entry);
  int32_t found = 0;
  while (found < node->entryCount && EntryIdentity(node->entries[found]) != identity) ++found;
  if (found == node->entryCount) return kNotFound;
  // Shifting down keeps the order of the remaining entries: A, B, C without B becomes A, C in the
  // same array.
  for (int32_t i = found + 1; i < node->entryCount; ++i) node->entries[i - 1] = node->entries[i];
  --node->entryCount;
  --entryCount;
  if (node->entryCount == 0) {
    *link = node->next;
    // The array is at least one entry long; returning it as one entry only
    // wastes the rest until the table goes.
    arena.FreeEntries(node->entries, 1);
    arena.FreeNode(node);
    --nodeCount;
    --bucketNodeCounts[BucketOf(key)];
  }
  return kRemoved;
}

int32_t BookTable::SortEntries() {
  SortBucketEntries(0, bucketCount);
  return 0;
}

void BookTable::SortBucketEntries(uint32_t first, uint32_t end) {
  for (uint32_t b = first; b < end; ++b) {
    for (BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      BookEntry* e = node->entries;
      // A node already in order (the usual case: books are stored sorted)
      // would come out of the sort unchanged.
      int32_t ordered = 1;
      while (ordered < node->entryCount && EntryIdentity(e[ordered - 1]) <= EntryIdentity(e[ordered])) ++ordered;
      if (ordered >= node->entryCount) continue;
      // Identities 3, 1, 2 become 1, 3, 2 and then 1, 2, 3.
      for (int32_t j = 0; j + 1 < node->entryCount; ++j) {
        int32_t smallest = j;
        for (int32_t k = j + 1; k < node->entryCount; ++k) {
          if (EntryIdentity(e[k]) < EntryIdentity(e[smallest])) smallest = k;
        }
        if (smallest != j) {
          BookEntry swap = e[j];
          e[j] = e[smallest];
          e[smallest] = swap;
        }
      }
    }
  }
}

// Widening before each multiplication keeps the sum from wrapping at 32 bits. Two buckets, three
// nodes and five entries give 12 + 12 + 39 + 40 = 103.
uint64_t BookTable::ImageSize() const {
  return kImageHeaderSize + uint64_t{kImageBucketRecordSize} * bucketCount +
         uint64_t{kImageNodeRecordSize} * static_cast<uint32_t>(nodeCount) +
         uint64_t{kImageEntryRecordSize} * static_cast<uint32_t>(entryCount);
}

bool BookTable::FitsImage() const {
  if (ImageSize() > UINT32_MAX) return false;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    if (bucketNodeCounts[b] > kMaxNodesPerBucket) return false;
    // A small image can still break this limit: one node with 256 entries takes only 2,079 bytes
    // in a one-bucket table.
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      if (node->entryCount > kMaxEntriesPerNode) return false;
    }
  }
  return true;
}
