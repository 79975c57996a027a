// The book model against hand-worked cases: entry order, patch record
// lists and images small enough to check by eye.
#include "tools/book_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/test_util.h"

namespace {

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;  // (word, value) in node order

Entries EntriesOf(const BookModel& book, BookKey key) {
  Entries entries;
  const ModelNode* node = book.Find(key);
  for (size_t i = 0; node != nullptr && i < node->entries.size(); ++i) {
    entries.push_back({node->entries[i].word, node->entries[i].value});
  }
  return entries;
}

// Chains, entries and removes worked by hand are checked in the model and the
// engine's table alike: ChainTest in tests/book/book_table_test.cc.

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
