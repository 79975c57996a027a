#include "book/book_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "book/book_image.h"
#include "tests/book/book_test_util.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"

namespace {

// With 4 buckets, (5,7), (9,7) and (1,3) all fall into bucket 2.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { table = LoadTable(BookModel(4)); }
  std::unique_ptr<BookTable> table;
};

TEST_F(ChainTest, InsertKeepsDescendingKeyOrder) {
  EXPECT_EQ(table->Insert({5, 7}, {1, 10}), 3);
  EXPECT_EQ(ChainKeys(*table, 2), (std::vector<KeyPair>{{5, 7}}));
  EXPECT_EQ(table->Insert({9, 7}, {1, 11}), 3);
  EXPECT_EQ(ChainKeys(*table, 2), (std::vector<KeyPair>{{9, 7}, {5, 7}}));
  EXPECT_EQ(table->Insert({5, 7}, {2, 12}), 2);
  EXPECT_EQ(Entries(FindNode(*table, 9, 7)), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 11}}));
  EXPECT_EQ(table->Insert({5, 7}, {2, 13}), 1);
  EXPECT_EQ(Entries(FindNode(*table, 5, 7)), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {2, 13}}));
  EXPECT_EQ(table->Insert({1, 3}, {1, 14}), 3);
  EXPECT_EQ(ChainKeys(*table, 2), (std::vector<KeyPair>{{9, 7}, {5, 7}, {1, 3}}));
  EXPECT_EQ(table->nodeCount, 3);
  EXPECT_EQ(table->entryCount, 4);
  EXPECT_EQ(table->bucketNodeCounts[2], 3);

  // Removing the middle node's entries removes the node.
  EXPECT_EQ(table->Remove({5, 7}, {1, 0}), 1);
  EXPECT_EQ(table->Remove({5, 7}, {2, 0}), 1);
  EXPECT_EQ(ChainKeys(*table, 2), (std::vector<KeyPair>{{9, 7}, {1, 3}}));
  EXPECT_EQ(table->nodeCount, 2);
  EXPECT_EQ(table->entryCount, 2);
  EXPECT_EQ(table->bucketNodeCounts[2], 2);
}

TEST_F(ChainTest, HighWordsCompareUnsigned) {
  // Both keys land in bucket 0: low XOR high is a multiple of 4.
  table->Insert({0x7FFFFFFF, 0x7FFFFFFF}, {1, 0});
  table->Insert({0x80000000, 0x80000000}, {1, 0});
  table->Insert({0x80000004, 0x80000000}, {1, 0});
  EXPECT_EQ(ChainKeys(*table, 0),
            (std::vector<KeyPair>{{0x80000004, 0x80000000}, {0x80000000, 0x80000000}, {0x7FFFFFFF, 0x7FFFFFFF}}));
}

TEST_F(ChainTest, ReplaceOverwritesBothWords) {
  table->Insert({5, 7}, {0x00010007, 100});
  EXPECT_EQ(table->Insert({5, 7}, {0xABCD0007, 200}), 1);
  EXPECT_EQ(Entries(FindNode(*table, 5, 7)), (std::vector<std::pair<uint32_t, uint32_t>>{{0xABCD0007, 200}}));
  EXPECT_EQ(table->entryCount, 1);
  EXPECT_EQ(table->nodeCount, 1);
}

TEST_F(ChainTest, RemoveOfAbsentKeyOrIdentityChangesNothing) {
  table->Insert({5, 7}, {1, 10});
  table->Insert({5, 7}, {2, 20});
  table->Insert({5, 7}, {3, 30});
  EXPECT_EQ(table->Remove({5, 7}, {4, 0}), 0);
  EXPECT_EQ(table->Remove({9, 7}, {1, 0}), 0);
  EXPECT_EQ(table->Remove({6, 7}, {1, 0}), 0);
  EXPECT_EQ(table->entryCount, 3);
  // The middle one of three: the other two keep their order.
  EXPECT_EQ(table->Remove({5, 7}, {0xFFFF0002, 0}), 1);
  EXPECT_EQ(Entries(FindNode(*table, 5, 7)), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {3, 30}}));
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
