/*
 * Holds a book as plain vectors, one chain of nodes per bucket, and works out from them what
 * inserts, removals and patch lists leave behind and how the result looks as an image. Find,
 * Insert and Remove locate a key through Place, which relies on strictly descending keys in each
 * chain; Insert and Remove keep that order. ApplyPatchList decodes records and passes each entry
 * to one of these two. `buckets` is open to callers, so code that changes it directly must keep
 * the order as well.
 */
#include "tools/book_model.h"

#include <utility>

#include "book/book_format.h"
#include "book/patch_record.h"
#include "stream/le_bytes.h"

namespace {

// Keys in one number, so that the chain order is plain descending order.
uint64_t Rank(const BookKey& key) { return uint64_t{key.high} << 32 | key.low; }

// The first node in `chain` whose key does not rank above `key`: the key's
// own node, or the one that a new node for it goes before.
size_t Place(const std::vector<ModelNode>& chain, const BookKey& key) {
  // In a chain with ranks 9, 7, 4 the key 7 gives 1, the key 5 gives 2 and the key 1 gives 3, the
  // end of the chain. Holds must therefore check the result before it is used as a match.
  size_t at = 0;
  while (at < chain.size() && Rank(chain[at].key) > Rank(key)) ++at;
  return at;
}

bool Holds(const std::vector<ModelNode>& chain, size_t at, const BookKey& key) {
  return at < chain.size() && Rank(chain[at].key) == Rank(key);
}

// Lowest byte first: 0x1234 with width 2 gives 34 12. Bits above `width` bytes are dropped, which
// is why Image checks the limits first.
void PutLe(std::vector<uint8_t>* bytes, uint64_t value, int width) {
  for (int k = 0; k < width; ++k) bytes->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

}  // namespace

BookModel::BookModel(uint32_t bucketCount) : buckets(bucketCount) {}

uint64_t BookModel::NodeCount() const { return Tally().nodes; }

uint64_t BookModel::EntryCount() const { return Tally().entries; }

BookModel::Counts BookModel::Tally() const {
  Counts counts;
  for (const auto& chain : buckets) {
    counts.nodes += chain.size();
    counts.withinLimits &= chain.size() <= kMaxNodesPerBucket;
    for (const ModelNode& node : chain) {
      counts.entries += node.entries.size();
      counts.withinLimits &= node.entries.size() <= kMaxEntriesPerNode;
    }
  }
  // Summed in 64 bits, so that a size above UINT32_MAX is noticed below instead of wrapping to a
  // small one.
  counts.imageSize = kImageHeaderSize + uint64_t{kImageBucketRecordSize} * BucketCount() +
                     uint64_t{kImageNodeRecordSize} * counts.nodes + uint64_t{kImageEntryRecordSize} * counts.entries;
  counts.withinLimits &= counts.imageSize <= UINT32_MAX;
  return counts;
}

const ModelNode* BookModel::Find(const BookKey& key) const {
  const std::vector<ModelNode>& chain = buckets[BucketOf(key)];
  const size_t at = Place(chain, key);
  // The pointer leads into the chain's vector and is good only until a node is inserted or removed
  // there.
  return Holds(chain, at, key) ? &chain[at] : nullptr;
}

InsertResult BookModel::Insert(const BookKey& key, const BookEntry& entry) {
  std::vector<ModelNode>& chain = buckets[BucketOf(key)];
  const size_t at = Place(chain, key);
  if (!Holds(chain, at, key)) {
    chain.insert(chain.begin() + static_cast<ptrdiff_t>(at), ModelNode{key, {entry}});
    return kInsertNewKey;
  }
  for (BookEntry& held : chain[at].entries) {
    if (EntryIdentity(held) == EntryIdentity(entry)) {
      // The entry keeps its position in the node.
      held = entry;
      return kInsertReplaced;
    }
  }
  chain[at].entries.push_back(entry);
  return kInsertAppended;
}

RemoveResult BookModel::Remove(const BookKey& key, uint16_t identity) {
  std::vector<ModelNode>& chain = buckets[BucketOf(key)];
  const size_t at = Place(chain, key);
  if (!Holds(chain, at, key)) return kNotFound;
  std::vector<BookEntry>& entries = chain[at].entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EntryIdentity(entries[i]) != identity) continue;
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    // Erasing the node ends the life of `entries`, so nothing may use that reference afterwards.
    if (entries.empty()) chain.erase(chain.begin() + static_cast<ptrdiff_t>(at));
    return kRemoved;
  }
  return kNotFound;
}

int64_t BookModel::ApplyPatchList(const std::vector<uint8_t>& list) {
  size_t at = 0;
  for (;;) {
    // A rest too short for a low word ends the list like a terminator does, with all bytes counted
    // as read.
    if (list.size() - at < 4) return static_cast<int64_t>(list.size());
    const uint32_t low = LoadLe32(&list[at]);
    at += 4;
    if (IsListTerminator(low)) return static_cast<int64_t>(at);
    // The high word and the count byte; a whole record with 2 entries takes 4 + 5 + 16 = 25 bytes.
    if (list.size() - at < 5) return -1;
    const BookKey key{low, LoadLe32(&list[at])};
    const size_t count = list[at + 4];
    at += 5;
    // Records before the cut one have already been applied and stay so when -1 is returned.
    if (list.size() - at < 8 * count) return -1;
    for (size_t i = 0; i < count; ++i, at += 8) {
      const BookEntry entry{LoadLe32(&list[at]), LoadLe32(&list[at + 4])};
      if (IsDeletionEntry(entry)) {
        Remove(key, EntryIdentity(entry));
      } else {
        Insert(key, entry);
      }
    }
  }
}

void BookModel::SortEntries() {
  for (auto& chain : buckets) {
    for (ModelNode& node : chain) {
      std::vector<BookEntry>& e = node.entries;
      // A selection sort, whose swaps can turn round entries of equal identity: 5a, 5b, 3 becomes
      // 3, 5b, 5a. Insert leaves no such pairs.
      for (size_t j = 0; j + 1 < e.size(); ++j) {
        size_t smallest = j;
        for (size_t k = j + 1; k < e.size(); ++k) {
          if (EntryIdentity(e[k]) < EntryIdentity(e[smallest])) smallest = k;
        }
        std::swap(e[j], e[smallest]);
      }
    }
  }
}

uint64_t BookModel::ImageSize() const { return Tally().imageSize; }

bool BookModel::FitsImage() const { return Tally().withinLimits; }

std::vector<uint8_t> BookModel::Image() const {
  const Counts counts = Tally();
  if (!counts.withinLimits) return {};
  std::vector<uint8_t> image;
  image.reserve(counts.imageSize);
  PutLe(&image, BucketCount(), 4);
  PutLe(&image, counts.nodes, 4);
  PutLe(&image, counts.entries, 4);
  // A running index across buckets: chains of 2, 0 and 3 nodes record 0, 2 and 2, so an empty
  // bucket has the index of the next node and a count of 0.
  uint64_t firstNode = 0;
  for (const auto& chain : buckets) {
    PutLe(&image, firstNode, 4);
    PutLe(&image, chain.size(), 2);
    firstNode += chain.size();
  }
  // Counts entries in the order in which the last loop writes them; both loops must visit the
  // nodes alike, or the indexes would point at other nodes' entries.
  uint64_t firstEntry = 0;
  for (const auto& chain : buckets) {
    for (const ModelNode& node : chain) {
      PutLe(&image, node.key.low, 4);
      PutLe(&image, node.key.high, 4);
      PutLe(&image, firstEntry, 4);
      PutLe(&image, node.entries.size(), 1);
      firstEntry += node.entries.size();
    }
  }
  for (const auto& chain : buckets) {
    for (const ModelNode& node : chain) {
      for (const BookEntry& entry : node.entries) {
        PutLe(&image, entry.word, 4);
        PutLe(&image, entry.value, 4);
      }
    }
  }
  return image;
}
