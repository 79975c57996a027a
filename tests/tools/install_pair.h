// Generated pairs of installations for the package tests: an old folder and
// the new folder that an update makes of it, from one seed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tools/book_model.h"

// The book each file of a pair holds, by relative path: one book per block.
using BookBlocks = std::vector<BookModel>;

struct InstallPair {
  Files oldFiles, newFiles;
  // The books of both sides whose files the generator wrote as books.
  std::map<std::string, BookBlocks> oldBooks, newBooks;
};

// Shift-JIS names with a trail byte of 0x5C ("\") and a folder in Shift-JIS.
extern const char kSjisFolder[];  // "joseki"
extern const char kSjisFile[];    // "table.txt", whose first trail byte is 0x5C

// A pair from `seed`: single and divided books (with inserts, replacements,
// deletions, keys appearing and vanishing; some with a bucket count or layout
// that changes), raw files changed, unchanged, new and gone, in sub-folders
// and under Shift-JIS names.
InstallPair GenerateInstallPair(uint64_t seed);

// The entries that differ between two books, counted the plain way: per key,
// identities only one side holds and identities whose word or value changed.
struct TrueDifference {
  uint64_t keys = 0;
  uint64_t entries = 0;
};
TrueDifference CountDifference(const BookModel& before, const BookModel& after);
