/*
 * Finds what differs between two sets of book tables by merging two key sequences that are sorted
 * the same way. DiffBooks chooses the route: bucket by bucket when both tables have the same
 * layout and ordered chains, else through DiffKeySets, which gathers and sorts pointers to the
 * nodes of all tables. Both feed a Differ: Merge pairs nodes by key, and Compare pairs the entries
 * of two nodes by identity and hands the result to the visitor. Counts gather in the Differ's
 * summary across Merge calls. Nodes are pointed to, not copied, so the visitor must not change the
 * tables.
 */
#include "tools/book_diff.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

bool KeyBefore(const BookNode* a, const BookNode* b) {
  // Chain order: descending, high word first.
  return a->high != b->high ? a->high > b->high : a->low > b->low;
}

bool SameKey(const BookNode* a, const BookNode* b) { return a->high == b->high && a->low == b->low; }

// Merges two key sequences in chain order and reports the keys that differ.
class Differ {
 public:
  Differ(const KeyChangeVisitor& visit) : visit_(visit) {}

  // False once the visitor asked to stop.
  bool Merge(const std::vector<const BookNode*>& before, const std::vector<const BookNode*>& after) {
    // With keys 9, 7, 4 before and 9, 5, 4 after: 9 is compared with 9, 7 comes before 5 in chain
    // order and so is gone, 5 is new, and 4 is compared with 4. Both sequences must be in
    // KeyBefore order, or equal keys would miss each other.
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
      const BookNode* a = i < before.size() ? before[i] : nullptr;
      const BookNode* b = j < after.size() ? after[j] : nullptr;
      bool keep = true;
      if (a != nullptr && b != nullptr && SameKey(a, b)) {
        keep = Compare(a, b);
        ++i, ++j;
      } else if (b == nullptr || (a != nullptr && KeyBefore(a, b))) {
        keep = Compare(a, nullptr);
        ++i;
      } else {
        keep = Compare(nullptr, b);
        ++j;
      }
      // The change at which the visitor stopped is already in the counts.
      if (!keep) {
        summary_.complete = false;
        return false;
      }
    }
    return true;
  }

  BookDiffSummary& summary() { return summary_; }

 private:
  struct Entries {
    const BookEntry* data = nullptr;
    size_t count = 0;
  };

  // The node's entries in ascending identity order: the node's own array when
  // it is in order already, else a sorted copy in `scratch`.
  Entries Sorted(const BookNode* node, std::vector<BookEntry>* scratch) {
    Entries entries;
    // A missing node counts as one without entries, so Compare reports all entries of the other
    // side as added or removed.
    if (node == nullptr) return entries;
    entries.count = static_cast<size_t>(node->entryCount);
    bool ascending = true;
    for (size_t k = 1; k < entries.count && ascending; ++k) {
      // The strict comparison also fails on two equal neighbours, so a node with a repeated
      // identity always reaches the sorted copy, where the repeat is noticed.
      ascending = EntryIdentity(node->entries[k - 1]) < EntryIdentity(node->entries[k]);
    }
    if (ascending) {
      entries.data = node->entries;
      return entries;
    }
    scratch->assign(node->entries, node->entries + entries.count);
    // A stable sort keeps entries of equal identity in node order, so Compare pairs the first with
    // the first and the second with the second.
    std::stable_sort(scratch->begin(), scratch->end(),
                     [](const BookEntry& x, const BookEntry& y) { return EntryIdentity(x) < EntryIdentity(y); });
    for (size_t k = 1; k < entries.count; ++k) {
      if (EntryIdentity((*scratch)[k - 1]) == EntryIdentity((*scratch)[k])) summary_.repeats = true;
    }
    entries.data = scratch->data();
    return entries;
  }

  // Either node may be null (a key that only one book holds).
  bool Compare(const BookNode* a, const BookNode* b) {
    // Equal bytes in equal order need no pairing. The contents being the same, looking for repeats
    // in one of the nodes is enough.
    if (a != nullptr && b != nullptr && a->entryCount == b->entryCount &&
        memcmp(a->entries, b->entries, sizeof(BookEntry) * static_cast<size_t>(a->entryCount)) == 0) {
      Sorted(a, &scratchBefore_);  // only to notice a repeated identity
      return true;
    }
    // Each side needs its own scratch vector, because both results are in use at once and either
    // may point into its vector.
    const Entries before = Sorted(a, &scratchBefore_);
    const Entries after = Sorted(b, &scratchAfter_);
    change_.key = a != nullptr ? BookKey{a->low, a->high} : BookKey{b->low, b->high};
    change_.oldCount = static_cast<int32_t>(before.count);
    change_.newCount = static_cast<int32_t>(after.count);
    change_.added.clear();
    change_.changed.clear();
    change_.previous.clear();
    change_.removed.clear();
    size_t i = 0, j = 0;
    // With identities 3, 5, 8 before and 3, 6, 8 after: 3 is paired, 5 is below 6 and so removed,
    // 6 is below 8 and so added, and 8 is paired.
    while (i < before.count || j < after.count) {
      if (i < before.count && j < after.count && EntryIdentity(before.data[i]) == EntryIdentity(after.data[j])) {
        if (before.data[i].word != after.data[j].word || before.data[i].value != after.data[j].value) {
          change_.changed.push_back(after.data[j]);
          change_.previous.push_back(before.data[i]);
        }
        ++i, ++j;
      } else if (j == after.count ||
                 (i < before.count && EntryIdentity(before.data[i]) < EntryIdentity(after.data[j]))) {
        change_.removed.push_back(before.data[i++]);
      } else {
        change_.added.push_back(after.data[j++]);
      }
    }
    // Nodes that hold the same entries in another order end here, uncounted and without a call to
    // the visitor.
    if (change_.added.empty() && change_.changed.empty() && change_.removed.empty()) return true;
    if (a == nullptr) {
      ++summary_.keysAdded;
    } else if (b == nullptr) {
      ++summary_.keysRemoved;
    } else {
      ++summary_.keysChanged;
    }
    summary_.entriesAdded += change_.added.size();
    summary_.entriesChanged += change_.changed.size();
    summary_.entriesRemoved += change_.removed.size();
    return visit_(change_);
  }

  const KeyChangeVisitor& visit_;
  BookDiffSummary summary_;
  // Refilled for each key, so a visitor that needs a change after it returns must copy it.
  KeyChange change_;
  std::vector<BookEntry> scratchBefore_, scratchAfter_;
};

void Chain(const BookTable& table, uint32_t bucket, std::vector<const BookNode*>* nodes) {
  nodes->clear();
  for (const BookNode* node = table.buckets[bucket]; node != nullptr; node = node->next) nodes->push_back(node);
}

// All keys of the tables in chain order; notes a key held twice.
std::vector<const BookNode*> SortedKeys(const std::vector<const BookTable*>& tables, bool* repeats) {
  std::vector<const BookNode*> nodes;
  for (const BookTable* table : tables) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      for (const BookNode* node = table->buckets[b]; node != nullptr; node = node->next) nodes.push_back(node);
    }
  }
  // Copies of one key become neighbours here, which the loop below relies on.
  std::stable_sort(nodes.begin(), nodes.end(), KeyBefore);
  for (size_t k = 1; k < nodes.size(); ++k) {
    if (SameKey(nodes[k - 1], nodes[k])) *repeats = true;
  }
  return nodes;
}

}  // namespace

void BookDiffSummary::Add(const BookDiffSummary& other) {
  keysAdded += other.keysAdded;
  keysRemoved += other.keysRemoved;
  keysChanged += other.keysChanged;
  entriesAdded += other.entriesAdded;
  entriesChanged += other.entriesChanged;
  entriesRemoved += other.entriesRemoved;
  repeats = repeats || other.repeats;
  complete = complete && other.complete;
}

bool KeepsChainOrder(const BookTable& table) {
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    const BookNode* previous = nullptr;
    for (const BookNode* node = table.buckets[b]; node != nullptr; node = node->next) {
      // A key outside its own bucket could have its counterpart under another bucket number, and
      // the walk by buckets would report it as both gone and new.
      if (table.BucketOf({node->low, node->high}) != b) return false;
      // Equal keys fail too, so a table that holds a key twice takes the sorting route of
      // DiffBooks, where SortedKeys notes the repeat.
      if (previous != nullptr && !KeyBefore(previous, node)) return false;
      previous = node;
    }
  }
  return true;
}

BookDiffSummary DiffBooks(const BookTable& before, const BookTable& after, const KeyChangeVisitor& visit) {
  if (before.bucketCount != after.bucketCount || !KeepsChainOrder(before) || !KeepsChainOrder(after)) {
    return DiffKeySets({&before}, {&after}, visit);
  }
  Differ differ(visit);
  std::vector<const BookNode*> a, b;
  for (uint32_t bucket = 0; bucket < before.bucketCount; ++bucket) {
    Chain(before, bucket, &a);
    Chain(after, bucket, &b);
    if (!differ.Merge(a, b)) break;
  }
  return differ.summary();
}

BookDiffSummary DiffKeySets(const std::vector<const BookTable*>& before, const std::vector<const BookTable*>& after,
                            const KeyChangeVisitor& visit) {
  Differ differ(visit);
  bool repeats = false;
  const std::vector<const BookNode*> a = SortedKeys(before, &repeats);
  const std::vector<const BookNode*> b = SortedKeys(after, &repeats);
  differ.Merge(a, b);
  // Only ever sets the flag, since Merge may have set it already for a repeated identity.
  if (repeats) differ.summary().repeats = true;
  return differ.summary();
}

std::string KeyText(const BookKey& key) {
  char text[32];
  // High 0x1A and low 0x2B give "0000001a:0000002b".
  snprintf(text, sizeof text, "%08" PRIx32 ":%08" PRIx32, key.high, key.low);
  return text;
}

std::string SummaryText(const BookDiffSummary& s) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return n(s.keysAdded + s.keysRemoved + s.keysChanged) + " keys (" + n(s.keysAdded) + " new, " + n(s.keysRemoved) +
         " gone, " + n(s.keysChanged) + " changed), entries +" + n(s.entriesAdded) + " new ~" + n(s.entriesChanged) +
         " changed -" + n(s.entriesRemoved) + " gone";
}
