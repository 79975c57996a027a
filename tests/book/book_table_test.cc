#include "book/book_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "book/book_image.h"
#include "tests/book/book_test_util.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"

namespace {

using Keys = std::vector<KeyPair>;                             // (low, high) in chain order
using EntryList = std::vector<std::pair<uint32_t, uint32_t>>;  // (word, value) in node order

// A book under the chain cases: the engine's table or the model, each asked
// the same and looked at the same way.
class ChainBook {
 public:
  virtual ~ChainBook() = default;
  virtual int32_t Insert(const BookKey& key, const BookEntry& entry) = 0;
  // Removes the key's entry of the identity in `word`'s low 16 bits.
  virtual int32_t Remove(const BookKey& key, uint32_t word) = 0;
  virtual Keys Chain(uint32_t bucket) const = 0;
  // The nodes that the book counts in the bucket.
  virtual uint64_t ChainCount(uint32_t bucket) const = 0;
  virtual EntryList EntriesOf(const BookKey& key) const = 0;
  virtual uint64_t Nodes() const = 0;
  virtual uint64_t EntryCount() const = 0;
};

class EngineBook : public ChainBook {
 public:
  explicit EngineBook(uint32_t buckets) : table_(LoadTable(BookModel(buckets))) {}
  int32_t Insert(const BookKey& key, const BookEntry& entry) override { return table_->Insert(key, entry); }
  int32_t Remove(const BookKey& key, uint32_t word) override { return table_->Remove(key, {word, 0}); }
  Keys Chain(uint32_t bucket) const override { return ChainKeys(*table_, bucket); }
  uint64_t ChainCount(uint32_t bucket) const override {
    return static_cast<uint64_t>(table_->bucketNodeCounts[bucket]);
  }
  EntryList EntriesOf(const BookKey& key) const override { return Entries(FindNode(*table_, key.low, key.high)); }
  uint64_t Nodes() const override { return static_cast<uint64_t>(table_->nodeCount); }
  uint64_t EntryCount() const override { return static_cast<uint64_t>(table_->entryCount); }

 private:
  std::unique_ptr<BookTable> table_;
};

class ModelBook : public ChainBook {
 public:
  explicit ModelBook(uint32_t buckets) : model_(buckets) {}
  int32_t Insert(const BookKey& key, const BookEntry& entry) override { return model_.Insert(key, entry); }
  int32_t Remove(const BookKey& key, uint32_t word) override { return model_.Remove(key, static_cast<uint16_t>(word)); }
  Keys Chain(uint32_t bucket) const override {
    Keys keys;
    for (const ModelNode& node : model_.buckets[bucket]) keys.push_back({node.key.low, node.key.high});
    return keys;
  }
  uint64_t ChainCount(uint32_t bucket) const override { return model_.buckets[bucket].size(); }
  EntryList EntriesOf(const BookKey& key) const override {
    EntryList entries;
    const ModelNode* node = model_.Find(key);
    for (size_t i = 0; node != nullptr && i < node->entries.size(); ++i) {
      entries.push_back({node->entries[i].word, node->entries[i].value});
    }
    return entries;
  }
  uint64_t Nodes() const override { return model_.NodeCount(); }
  uint64_t EntryCount() const override { return model_.EntryCount(); }

 private:
  BookModel model_;
};

// Chains and entries worked by hand, each step checked in the engine's table
// and in the model alike: its result, then the chain of the key's bucket
// (and the count the book keeps of it), the key's entries and the book's
// counts. With 4 buckets, (5, 7), (9, 7) and (1, 3) all fall into bucket 2:
// 5 ^ 7 = 2, 9 ^ 7 = 14, 1 ^ 3 = 2.
TEST(ChainTest, EngineAndModelKeepChainsAndEntriesAlike) {
  struct Step {
    bool remove;  // Remove(key, identity of entry.word), else Insert(key, entry)
    BookKey key;
    BookEntry entry;
    int32_t result;
    Keys chain;         // the key's bucket afterwards
    EntryList entries;  // the key's afterwards
    uint64_t nodes, entryCount;
  };
  struct Case {
    const char* label;
    uint32_t buckets;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"descending key order, append, replace, and a node that goes with its last entry",
       4,
       {
           {false, {5, 7}, {1, 10}, kInsertNewKey, {{5, 7}}, {{1, 10}}, 1, 1},
           {false, {9, 7}, {1, 11}, kInsertNewKey, {{9, 7}, {5, 7}}, {{1, 11}}, 2, 2},
           {false, {5, 7}, {2, 12}, kInsertAppended, {{9, 7}, {5, 7}}, {{1, 10}, {2, 12}}, 2, 3},
           // A replace takes both words; the other node stays as it was.
           {false, {5, 7}, {0xABCD0002, 13}, kInsertReplaced, {{9, 7}, {5, 7}}, {{1, 10}, {0xABCD0002, 13}}, 2, 3},
           {false, {9, 7}, {1, 11}, kInsertReplaced, {{9, 7}, {5, 7}}, {{1, 11}}, 2, 3},
           {false, {1, 3}, {1, 14}, kInsertNewKey, {{9, 7}, {5, 7}, {1, 3}}, {{1, 14}}, 3, 4},
           // The middle node loses its entries and goes; the chain closes up.
           {true, {5, 7}, {1, 0}, kRemoved, {{9, 7}, {5, 7}, {1, 3}}, {{0xABCD0002, 13}}, 3, 3},
           {true, {5, 7}, {2, 0}, kRemoved, {{9, 7}, {1, 3}}, {}, 2, 2},
       }},
      {"high words decide first, both words compare unsigned",
       1,
       {
           {false, {7, 0x7FFFFFFF}, {1, 0}, kInsertNewKey, {{7, 0x7FFFFFFF}}, {{1, 0}}, 1, 1},
           {false, {0, 0x80000000}, {1, 0}, kInsertNewKey, {{0, 0x80000000}, {7, 0x7FFFFFFF}}, {{1, 0}}, 2, 2},
           {false, {9, 0}, {1, 0}, kInsertNewKey, {{0, 0x80000000}, {7, 0x7FFFFFFF}, {9, 0}}, {{1, 0}}, 3, 3},
           {false,
            {8, 0x80000000},
            {1, 0},
            kInsertNewKey,
            {{8, 0x80000000}, {0, 0x80000000}, {7, 0x7FFFFFFF}, {9, 0}},
            {{1, 0}},
            4,
            4},
           {false,
            {0xFFFFFFFF, 1},
            {1, 0},
            kInsertNewKey,
            {{8, 0x80000000}, {0, 0x80000000}, {7, 0x7FFFFFFF}, {0xFFFFFFFF, 1}, {9, 0}},
            {{1, 0}},
            5,
            5},
       }},
      {"the same in a bucket of several: low XOR high a multiple of 4",
       4,
       {
           {false, {0x7FFFFFFF, 0x7FFFFFFF}, {1, 0}, kInsertNewKey, {{0x7FFFFFFF, 0x7FFFFFFF}}, {{1, 0}}, 1, 1},
           {false,
            {0x80000000, 0x80000000},
            {1, 0},
            kInsertNewKey,
            {{0x80000000, 0x80000000}, {0x7FFFFFFF, 0x7FFFFFFF}},
            {{1, 0}},
            2,
            2},
           {false,
            {0x80000004, 0x80000000},
            {1, 0},
            kInsertNewKey,
            {{0x80000004, 0x80000000}, {0x80000000, 0x80000000}, {0x7FFFFFFF, 0x7FFFFFFF}},
            {{1, 0}},
            3,
            3},
       }},
      {"a remove goes by identity only, and what is absent changes nothing",
       4,
       {
           {false, {5, 7}, {1, 10}, kInsertNewKey, {{5, 7}}, {{1, 10}}, 1, 1},
           {false, {5, 7}, {2, 20}, kInsertAppended, {{5, 7}}, {{1, 10}, {2, 20}}, 1, 2},
           {false, {5, 7}, {3, 30}, kInsertAppended, {{5, 7}}, {{1, 10}, {2, 20}, {3, 30}}, 1, 3},
           {true, {5, 7}, {4, 0}, kNotFound, {{5, 7}}, {{1, 10}, {2, 20}, {3, 30}}, 1, 3},
           {true, {9, 7}, {1, 0}, kNotFound, {{5, 7}}, {}, 1, 3},
           {true, {6, 7}, {1, 0}, kNotFound, {}, {}, 1, 3},
           // The middle one of three, named with the high half of a
           // deletion entry's word: the other two keep their order.
           {true, {5, 7}, {0xFFFF0002, 0}, kRemoved, {{5, 7}}, {{1, 10}, {3, 30}}, 1, 2},
           {true, {5, 7}, {2, 0}, kNotFound, {{5, 7}}, {{1, 10}, {3, 30}}, 1, 2},
       }},
  };
  for (const Case& c : cases) {
    EngineBook engine(c.buckets);
    ModelBook model(c.buckets);
    for (ChainBook* book : {static_cast<ChainBook*>(&engine), static_cast<ChainBook*>(&model)}) {
      const std::string who = book == &engine ? "engine: " : "model: ";
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::string label = who + c.label + ", step " + std::to_string(i);
        const uint32_t bucket = (step.key.low ^ step.key.high) % c.buckets;
        EXPECT_EQ(step.remove ? book->Remove(step.key, step.entry.word) : book->Insert(step.key, step.entry),
                  step.result)
            << label;
        EXPECT_EQ(book->Chain(bucket), step.chain) << label;
        EXPECT_EQ(book->ChainCount(bucket), step.chain.size()) << label;
        EXPECT_EQ(book->EntriesOf(step.key), step.entries) << label;
        EXPECT_EQ(book->Nodes(), step.nodes) << label;
        EXPECT_EQ(book->EntryCount(), step.entryCount) << label;
      }
    }
  }
}

TEST(BookTableTest, SortEntriesIsAnUnstableSelectionSortOnIdentity) {
  // Two entries with one identity can only come from an image: identities
  // B, B, A (9, 9, 3) under one key.
  const std::vector<uint8_t> image =
      Hex("01000000 01000000 03000000  00000000 0100  64000000 00000000 00000000 03"
          "09000000 01000000  09000000 02000000  03000000 03000000");
  std::unique_ptr<BookTable> table(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
  ASSERT_NE(table, nullptr);
  table->SortEntries();
  // A first, then the two B entries in reverse order.
  EXPECT_EQ(Entries(table->buckets[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}, {9, 2}, {9, 1}}));

  // Unsigned identities, high halves play no part.
  auto other = LoadTable(BookModel(1));
  other->Insert({200, 0}, {0x00008000, 1});
  other->Insert({200, 0}, {0xFFFF0003, 2});
  other->Insert({200, 0}, {0xFFFF0002, 3});
  other->Insert({200, 0}, {0x00007FFF, 4});
  other->SortEntries();
  EXPECT_EQ(Entries(other->buckets[0]),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFF0002, 3}, {0xFFFF0003, 2}, {0x7FFF, 4}, {0x8000, 1}}));
}

TEST(BookTableTest, RemovingEverythingEmptiesTheTable) {
  std::mt19937_64 rng(7);
  BookGenOptions options;
  options.bucketCount = 13;
  options.keyCount = 300;
  auto table = LoadTable(GenerateBook(rng, options));
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    while (table->buckets[b] != nullptr) {
      const BookNode* n = table->buckets[b];
      ASSERT_EQ(table->Remove({n->low, n->high}, n->entries[0]), 1);
    }
  }
  EXPECT_EQ(table->nodeCount, 0);
  EXPECT_EQ(table->entryCount, 0);
  for (uint32_t b = 0; b < table->bucketCount; ++b) EXPECT_EQ(table->bucketNodeCounts[b], 0);
}

// The first place where the table and the model differ: counts, chains,
// entries; "" when they hold the same book.
std::string Difference(const BookTable& table, const BookModel& model) {
  if (table.bucketCount != model.BucketCount()) return "bucket count";
  if (static_cast<uint64_t>(table.nodeCount) != model.NodeCount()) return "node count";
  if (static_cast<uint64_t>(table.entryCount) != model.EntryCount()) return "entry count";
  for (uint32_t b = 0; b < table.bucketCount; ++b) {
    const std::string where = "bucket " + std::to_string(b);
    if (static_cast<size_t>(table.bucketNodeCounts[b]) != model.buckets[b].size()) return where + ": its node count";
    const BookNode* node = table.buckets[b];
    for (const ModelNode& expected : model.buckets[b]) {
      if (node == nullptr || node->low != expected.key.low || node->high != expected.key.high) {
        return where + ": the chain's keys";
      }
      std::vector<std::pair<uint32_t, uint32_t>> entries;
      for (const BookEntry& e : expected.entries) entries.push_back({e.word, e.value});
      if (Entries(node) != entries) return where + ": the entries of key " + std::to_string(node->low);
      node = node->next;
    }
    if (node != nullptr) return where + ": the chain's length";
  }
  return "";
}

// The table and the model agree, result by result, on long random mixes of
// inserts and removes, and then on the sorted book and its image. The keys
// and identities come from small pools so that chains grow long and keys,
// identities and whole nodes come and go; some books start with one identity
// twice in a node, as an image can hold.
TEST(BookTableTest, AgreesWithTheModel) {
  struct Round {
    const char* label;
    uint32_t buckets;
    uint32_t lows;        // low words 0 to lows - 1
    uint32_t identities;  // identities 0 to identities - 1
    bool repeats;         // the first entry of every third node held twice
  } rounds[] = {
      {"one bucket, one long chain", 1, 300, 6, false},
      {"many buckets", 61, 2000, 12, false},
      {"few keys, nodes beyond 255 entries", 3, 4, 400, false},
      {"identities held twice", 7, 200, 8, true},
  };
  const uint32_t highs[] = {0, 1, 7, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::mt19937_64 rng(42);
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.label);
    BookGenOptions options;
    options.bucketCount = round.buckets;
    options.keyCount = 100;
    options.patchableOnly = false;
    BookModel model = GenerateBook(rng, options);
    if (round.repeats) {
      for (auto& chain : model.buckets) {
        for (size_t n = 0; n < chain.size(); n += 3) {
          chain[n].entries.push_back({chain[n].entries[0].word, chain[n].entries[0].value + 1});
        }
      }
    }
    std::unique_ptr<BookTable> table = LoadTable(model);
    ASSERT_NE(table, nullptr);
    for (int step = 0; step < 20000; ++step) {
      const BookKey key{static_cast<uint32_t>(rng() % round.lows), highs[rng() % 6]};
      const BookEntry entry{static_cast<uint32_t>(rng() % round.identities) | static_cast<uint32_t>(rng()) << 16,
                            static_cast<uint32_t>(rng())};
      if (rng() % 3 == 0) {
        ASSERT_EQ(table->Remove(key, entry), model.Remove(key, static_cast<uint16_t>(entry.word))) << step;
      } else {
        ASSERT_EQ(table->Insert(key, entry), model.Insert(key, entry)) << step;
      }
      if (step % 1000 == 0) {
        ASSERT_EQ(Difference(*table, model), "") << step;
      }
    }
    EXPECT_EQ(Difference(*table, model), "");
    table->SortEntries();
    model.SortEntries();
    EXPECT_EQ(Difference(*table, model), "");
    EXPECT_EQ(BookImageBytes(*table), model.Image());
    EXPECT_EQ(table->FitsImage(), model.FitsImage());
  }
}

}  // namespace
