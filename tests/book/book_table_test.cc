#include "book/book_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "book/book_image.h"
#include "tests/book/book_test_util.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"

namespace {

// With 4 buckets, (5,7), (9,7) and (1,3) all fall into bucket 2.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { table = NewEmptyBook(4); }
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
  auto other = NewEmptyBook(1);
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
  auto table = GenerateBook(rng, options);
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

// The invariants hold after a long random mix of inserts and removes, checked
// against a plain model.
TEST(BookTableTest, RandomEditsKeepInvariants) {
  std::mt19937_64 rng(42);
  auto table = NewEmptyBook(7);
  std::map<std::pair<uint32_t, uint32_t>, std::map<uint16_t, BookEntry>> model;
  for (int step = 0; step < 20000; ++step) {
    const BookKey key{static_cast<uint32_t>(rng() % 40), static_cast<uint32_t>(rng() % 3) * 0x40000000u};
    const BookEntry entry{static_cast<uint32_t>(rng() % 6) | static_cast<uint32_t>(rng()) << 16,
                          static_cast<uint32_t>(rng())};
    auto& node = model[{key.low, key.high}];
    if (rng() % 3 == 0) {
      const int32_t expected = node.erase(EntryIdentity(entry)) ? 1 : 0;
      ASSERT_EQ(table->Remove(key, entry), expected);
    } else {
      const bool hadKey = !node.empty();
      const bool hadEntry = node.count(EntryIdentity(entry)) != 0;
      node[EntryIdentity(entry)] = entry;
      ASSERT_EQ(table->Insert(key, entry), hadEntry ? 1 : hadKey ? 2 : 3);
    }
    if (node.empty()) model.erase({key.low, key.high});
  }
  int32_t nodes = 0, entries = 0;
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    int32_t chain = 0;
    const BookNode* previous = nullptr;
    for (const BookNode* n = table->buckets[b]; n != nullptr; n = n->next, ++chain) {
      EXPECT_EQ((n->low ^ n->high) % 7, b);
      if (previous != nullptr) {
        EXPECT_TRUE(previous->high > n->high || (previous->high == n->high && previous->low > n->low));
      }
      previous = n;
      const auto& expected = model.at({n->low, n->high});
      EXPECT_EQ(static_cast<size_t>(n->entryCount), expected.size());
      for (int32_t i = 0; i < n->entryCount; ++i)
        EXPECT_TRUE(expected.at(EntryIdentity(n->entries[i])) == n->entries[i]);
      ++nodes;
      entries += n->entryCount;
    }
    EXPECT_EQ(table->bucketNodeCounts[b], chain);
  }
  EXPECT_EQ(static_cast<size_t>(nodes), model.size());
  EXPECT_EQ(table->nodeCount, nodes);
  EXPECT_EQ(table->entryCount, entries);
}

}  // namespace
