// The book model against hand-worked cases: chains, entries, patch record
// lists and images small enough to check by eye.
#include "tools/book_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/test_util.h"

namespace {

using Keys = std::vector<std::pair<uint32_t, uint32_t>>;     // (low, high) in chain order
using Entries = std::vector<std::pair<uint32_t, uint32_t>>;  // (word, value) in node order

Keys ChainOf(const BookModel& book, uint32_t bucket) {
  Keys keys;
  for (const ModelNode& node : book.buckets[bucket]) keys.push_back({node.key.low, node.key.high});
  return keys;
}

Entries EntriesOf(const BookModel& book, BookKey key) {
  Entries entries;
  const ModelNode* node = book.Find(key);
  for (size_t i = 0; node != nullptr && i < node->entries.size(); ++i) {
    entries.push_back({node->entries[i].word, node->entries[i].value});
  }
  return entries;
}

// With 4 buckets, (5, 7), (9, 7) and (1, 3) all fall into bucket 2: 5 ^ 7 = 2,
// 9 ^ 7 = 14, 1 ^ 3 = 2.
TEST(BookModelTest, ChainsKeepDescendingKeyOrder) {
  BookModel book(4);
  struct Step {
    BookKey key;
    BookEntry entry;
    InsertResult result;
    Keys chain;  // bucket 2 afterwards
  } steps[] = {
      {{5, 7}, {1, 10}, kInsertNewKey, {{5, 7}}},
      {{9, 7}, {1, 11}, kInsertNewKey, {{9, 7}, {5, 7}}},
      {{5, 7}, {2, 12}, kInsertAppended, {{9, 7}, {5, 7}}},
      {{5, 7}, {0xABCD0002, 13}, kInsertReplaced, {{9, 7}, {5, 7}}},
      {{1, 3}, {1, 14}, kInsertNewKey, {{9, 7}, {5, 7}, {1, 3}}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(book.Insert(s.key, s.entry), s.result) << s.key.low;
    EXPECT_EQ(ChainOf(book, 2), s.chain) << s.key.low;
  }
  // The replaced entry took both words; the other node is untouched.
  EXPECT_EQ(EntriesOf(book, {5, 7}), (Entries{{1, 10}, {0xABCD0002, 13}}));
  EXPECT_EQ(EntriesOf(book, {9, 7}), (Entries{{1, 11}}));
  EXPECT_EQ(book.NodeCount(), 3u);
  EXPECT_EQ(book.EntryCount(), 4u);

  // The middle node loses its last entry and goes; the chain closes up.
  EXPECT_EQ(book.Remove({5, 7}, 1), kRemoved);
  EXPECT_EQ(book.Remove({5, 7}, 2), kRemoved);
  EXPECT_EQ(ChainOf(book, 2), (Keys{{9, 7}, {1, 3}}));
  EXPECT_EQ(book.Find({5, 7}), nullptr);
  EXPECT_EQ(book.NodeCount(), 2u);
  EXPECT_EQ(book.EntryCount(), 2u);
}

TEST(BookModelTest, HighWordDecidesFirstAndWordsCompareUnsigned) {
  BookModel book(1);
  const Keys inserted = {{7, 0x7FFFFFFF}, {0, 0x80000000}, {9, 0}, {8, 0x80000000}, {0xFFFFFFFF, 1}};
  for (const auto& [low, high] : inserted) book.Insert({low, high}, {1, 0});
  EXPECT_EQ(ChainOf(book, 0), (Keys{{8, 0x80000000}, {0, 0x80000000}, {7, 0x7FFFFFFF}, {0xFFFFFFFF, 1}, {9, 0}}));
}

TEST(BookModelTest, RemoveGoesByIdentityOnly) {
  BookModel book(1);
  for (uint32_t id : {1, 2, 3}) book.Insert({100, 0}, {id, id * 10});
  struct Case {
    const char* label;
    BookKey key;
    uint16_t identity;
    RemoveResult result;
    Entries left;
  } cases[] = {
      {"identity the key lacks", {100, 0}, 4, kNotFound, {{1, 10}, {2, 20}, {3, 30}}},
      {"key the book lacks", {101, 0}, 1, kNotFound, {{1, 10}, {2, 20}, {3, 30}}},
      {"the middle of three", {100, 0}, 2, kRemoved, {{1, 10}, {3, 30}}},
      {"the same again", {100, 0}, 2, kNotFound, {{1, 10}, {3, 30}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(book.Remove(c.key, c.identity), c.result) << c.label;
    EXPECT_EQ(EntriesOf(book, {100, 0}), c.left) << c.label;
  }
}

TEST(BookModelTest, SortEntriesIsASelectionSortOnTheUnsignedIdentity) {
  BookModel book(1);
  // The high half plays no part; 0x8000 sorts after 0x7FFF.
  book.buckets[0].push_back({{200, 0}, {{0x00008000, 1}, {0xFFFF0003, 2}, {0xFFFF0002, 3}, {0x00007FFF, 4}}});
  // Identities B, B, A (only a book built by hand holds one twice): A first,
  // then the two B entries in reverse order.
  book.buckets[0].push_back({{100, 0}, {{9, 1}, {9, 2}, {3, 3}}});
  book.SortEntries();
  EXPECT_EQ(EntriesOf(book, {200, 0}), (Entries{{0xFFFF0002, 3}, {0xFFFF0003, 2}, {0x7FFF, 4}, {0x8000, 1}}));
  EXPECT_EQ(EntriesOf(book, {100, 0}), (Entries{{3, 3}, {9, 2}, {9, 1}}));
}

// Under key (100, 7), which holds identities 5 and 9, one list each.
TEST(BookModelTest, PatchRecordLists) {
  const std::string key = "64000000 07000000";
  const Entries untouched = {{5, 50}, {9, 90}};
  // A record of one entry under a key of high word 7, and the list's end.
  const std::string oneEntry = " 07000000 01 01000000 02000000 00000000";
  struct Case {
    const char* label;
    std::string list;
    int64_t taken;
    Entries entries;     // key (100, 7) afterwards
    uint64_t nodeCount;  // in all
  } cases[] = {
      {"terminator 0 alone", "00000000 64000000", 4, untouched, 1},
      {"terminator 63", "3F000000", 4, untouched, 1},
      {"terminator FFFFFFFF", "FFFFFFFF", 4, untouched, 1},
      {"low word 64 begins a record", "40000000" + oneEntry, 21, untouched, 2},
      {"low word FFFFFFFE begins a record", "FEFFFFFF" + oneEntry, 21, untouched, 2},
      {"deletion entry", key + "01 0900FFFF FFFFFFFF 00000000", 21, {{5, 50}}, 1},
      {"value FFFFFFFE inserts", key + "01 0900FFFF FEFFFFFF 00000000", 21, {{5, 50}, {0xFFFF0009, 0xFFFFFFFE}}, 1},
      {"high half FFFE inserts", key + "01 0900FEFF FFFFFFFF 00000000", 21, {{5, 50}, {0xFFFE0009, 0xFFFFFFFF}}, 1},
      {"a new identity goes last", key + "01 06000200 01000000 00000000", 21, {{5, 50}, {9, 90}, {0x00020006, 1}}, 1},
      {"entries apply in order", key + "02 03000100 01000000 0300FFFF FFFFFFFF 00000000", 29, untouched, 1},
      {"every entry deleted: the key goes", key + "02 0500FFFF FFFFFFFF 0900FFFF FFFFFFFF 00000000", 29, {}, 0},
      {"a record of no entries makes no key", "2C010000 01000000 00 00000000", 13, untouched, 1},
      {"a deletion under a key the book lacks", "90010000 01000000 01 0100FFFF FFFFFFFF 00000000", 21, untouched, 1},
      {"the end of the bytes ends the list", key + "01 0900FFFF FFFFFFFF", 17, {{5, 50}}, 1},
      {"an entry cut short: none of its record applies", key + "02 0500FFFF FFFFFFFF 09000000", -1, untouched, 1},
      {"records before a cut one stay applied", key + "01 0500FFFF FFFFFFFF" + key, -1, {{9, 90}}, 1},
  };
  for (const Case& c : cases) {
    BookModel book(3);
    book.Insert({100, 7}, {5, 50});
    book.Insert({100, 7}, {9, 90});
    EXPECT_EQ(book.ApplyPatchList(Hex(c.list)), c.taken) << c.label;
    EXPECT_EQ(EntriesOf(book, {100, 7}), c.entries) << c.label;
    EXPECT_EQ(book.NodeCount(), c.nodeCount) << c.label;
  }
}

TEST(BookModelTest, ImagesWorkedByHand) {
  BookModel empty(3);
  BookModel two(2);  // bucket 1 holds key (3, 2): 3 ^ 2 = 1
  two.Insert({3, 2}, {0x00010005, 16});
  two.Insert({3, 2}, {7, 32});
  BookModel three(3);                // keys in buckets 1 and 2
  three.Insert({0x100, 0}, {1, 1});  // 256 % 3 = 1
  three.Insert({0x100, 0}, {2, 2});
  three.Insert({0x101, 0}, {1, 1});  // 257 % 3 = 2
  three.Insert({0x104, 0}, {1, 1});  // 260 % 3 = 2, and first in its chain
  struct Case {
    const char* label;
    const BookModel& book;
    std::string image;
  } cases[] = {
      {"no keys", empty, "03000000 00000000 00000000  00000000 0000  00000000 0000  00000000 0000"},
      {"one key, two entries", two,
       "02000000 01000000 02000000  00000000 0000  00000000 0100  03000000 02000000 00000000 02"
       "05000100 10000000  07000000 20000000"},
      {"running indices", three,
       "03000000 03000000 04000000  00000000 0000  00000000 0100  01000000 0200"
       "00010000 00000000 00000000 02  04010000 00000000 02000000 01  01010000 00000000 03000000 01"
       "01000000 01000000  02000000 02000000  01000000 01000000  01000000 01000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.book.Image(), Hex(c.image)) << c.label;
    EXPECT_EQ(c.book.ImageSize(), Hex(c.image).size()) << c.label;
  }
}

TEST(BookModelTest, LimitsOfAnImage) {
  BookModel entries(1);
  for (uint32_t id = 0; id < 255; ++id) entries.Insert({100, 0}, {id, id});
  EXPECT_TRUE(entries.FitsImage());
  EXPECT_EQ(entries.Image().size(), 12u + 6 + 13 + 8 * 255);
  EXPECT_EQ(entries.Insert({100, 0}, {255, 255}), kInsertAppended);  // the book takes it, an image cannot
  EXPECT_FALSE(entries.FitsImage());
  EXPECT_TRUE(entries.Image().empty());

  BookModel nodes(1);
  for (uint32_t k = 0; k < 65535; ++k) nodes.buckets[0].push_back({{65535 - k + 100, 0}, {{1, 1}}});
  EXPECT_TRUE(nodes.FitsImage());
  EXPECT_EQ(nodes.Insert({50, 0}, {1, 1}), kInsertNewKey);
  EXPECT_FALSE(nodes.FitsImage());
  EXPECT_TRUE(nodes.Image().empty());
}

}  // namespace
