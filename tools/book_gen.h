// A generator of realistic opening books and book files, for tests, the demo
// and the benchmarks. Everything is derived from a seed, so a seed names one
// book. Books and their edits are made with the model (book_model.h), never
// with the engine's table, so that a test's expected book is not made by the
// code that it tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "book/book_table.h"
#include "tools/book_model.h"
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

// The fewest keys that the fullest bucket of a book generated with `options`
// holds: its keys spread evenly over the most buckets it may have (a random
// count: at least 1 key, at most 4096 buckets). Known from the options alone,
// so that a book that cannot fit an image (above 65,535) is refused before
// anything is generated.
uint64_t FullestBucketAtLeast(const BookGenOptions& options);

// A book of random keys (some with the high word's top bit set) and 1 to
// maxEntries entries per key with random identities and data.
BookModel GenerateBook(std::mt19937_64& rng, const BookGenOptions& options);

// 64 generated sections sharing one options set.
std::vector<BookModel> GenerateSections(std::mt19937_64& rng, const BookGenOptions& options);

// The book block of `image` that one zlib compress() call at the default
// level makes: compressed size, raw size, the data. Empty when zlib fails.
std::vector<uint8_t> OneCallBlock(const std::vector<uint8_t>& image);

// OneCallBlock of the book's image; empty when the book does not fit one.
std::vector<uint8_t> BookBlockBytes(const BookModel& book);

// A whole "JoSeKi5" file of one book, or a "JSKDIV1" file of 64 sections (the
// section table directly behind the magic, sections padded to 4 bytes).
std::vector<uint8_t> SingleBookFileBytes(const BookModel& book);
std::vector<uint8_t> DividedBookFileBytes(const std::vector<BookModel>& sections);

// The engine's table of a book, read from the book's image by the engine's
// reader; null when the book does not fit an image or the reader refuses it.
std::unique_ptr<BookTable> LoadTable(const BookModel& book);

// The engine's image of a table; empty when the table cannot be stored.
std::vector<uint8_t> BookImageBytes(const BookTable& table);

// Random edits to about `fraction` of the book's keys (at least one): entries
// replaced, added and deleted, keys deleted whole, and new keys. The model
// applies them to `book` and sorts its entries, so that `book` becomes what
// patching the old book with the records must give.
PatchList GenerateEdits(std::mt19937_64& rng, BookModel* book, double fraction);

// GenerateEdits for each of a divided book's sections: 64 patch record lists.
std::vector<PatchList> GenerateSectionEdits(std::mt19937_64& rng, std::vector<BookModel>* sections, double fraction);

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
