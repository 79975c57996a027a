// A generator of realistic opening books and book files, for tests, the demo
// and the benchmarks. Everything is derived from a seed, so a seed names one
// book.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "book/book_table.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

struct BookGenOptions {
  uint32_t bucketCount = 0;  // 0: random, 1 to 4096
  int32_t keyCount = 0;      // 0: random, 1 to 2000
  int32_t maxEntries = 12;   // entries per key: 1 to this
  // Keys and entries that a patch record can express: no low word of 0 to 63
  // or 0xFFFFFFFF, no entry that reads as a deletion entry.
  bool patchableOnly = true;
};

// An empty table of `bucketCount` buckets (at least 1), or null when memory
// runs out.
std::unique_ptr<BookTable> NewEmptyBook(uint32_t bucketCount);

// A book of random keys (some with the high word's top bit set) and 1 to
// maxEntries entries per key with random identities and data.
std::unique_ptr<BookTable> GenerateBook(std::mt19937_64& rng, const BookGenOptions& options);

// The table's image; empty when the table cannot be stored.
std::vector<uint8_t> BookImageBytes(const BookTable& table);

// A book block (sizes and zlib data) of the table's image.
std::vector<uint8_t> BookBlockBytes(const BookTable& table);

// A whole "JoSeKi5" file of one book, or a "JSKDIV1" file of 64 sections (the
// section table directly behind the magic, sections padded to 4 bytes).
std::vector<uint8_t> SingleBookFileBytes(const BookTable& table);
std::vector<uint8_t> DividedBookFileBytes(const std::vector<std::unique_ptr<BookTable>>& sections);

// 64 generated sections sharing one options set.
std::vector<std::unique_ptr<BookTable>> GenerateSections(std::mt19937_64& rng, const BookGenOptions& options);

// Random edits to about `fraction` of the book's keys (at least one): entries
// replaced, added and deleted, keys deleted whole, and new keys. The edits are
// applied to `book` too, whose entries are then sorted, so that it becomes the
// book that patching the old one with the records gives.
PatchList GenerateEdits(std::mt19937_64& rng, BookTable* book, double fraction);

// GenerateEdits for each of a divided book's sections: 64 patch record lists.
std::vector<PatchList> GenerateSectionEdits(std::mt19937_64& rng, std::vector<std::unique_ptr<BookTable>>* sections,
                                            double fraction);

// The small installation that tests, fuzzers and the demo apply packages to: a
// single book (book.bin), a divided book (data/div.bin) and a text file
// (readme.txt), with the script of a package that changes them, in this order:
// the single book (backup book.bak) and the divided book (backup
// data\div.bak) get edits to `editFraction` of their keys, readme.txt
// (backup readme.bak) gets new content. The books come from `seed`, the edits
// from `editSeed`: one installation, many packages.
struct SampleInstallationOptions {
  uint64_t seed = 1;
  int32_t singleKeys = 32;
  uint32_t singleBuckets = 8;
  int32_t sectionKeys = 8;  // each of the 64 sections
  uint32_t sectionBuckets = 5;
  uint64_t editSeed = 2;
  double editFraction = 0.05;
  // Which files the script changes.
  bool editsSingle = true, editsDivided = true, editsReadme = true;
  std::vector<uint8_t> oldReadme = {'v', '1'};
  std::vector<uint8_t> newReadme = {'v', '2'};
};

struct SampleInstallation {
  Files oldFiles;
  // The folder after the script's first run: the changed files, and their
  // previous content under the backup names.
  Files newFiles;
  std::vector<uint8_t> script;
};

SampleInstallation GenerateSampleInstallation(const SampleInstallationOptions& options);
