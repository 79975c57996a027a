// Builds update scripts and packages: the file commands, patch record lists
// and the package framing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/book_table.h"

struct KeyPatch {
  BookKey key;
  // Any number: the writer splits a record into records of at most 255
  // entries for the same key, which apply in the same order.
  std::vector<BookEntry> entries;
};

using PatchList = std::vector<KeyPatch>;

class ScriptWriter {
 public:
  // Names are Shift-JIS bytes relative to the installation folder, "\" as the
  // separator, 1 to 254 bytes.
  void SingleBook(const std::string& backup, const std::string& target, const PatchList& records);
  // `sections` holds 64 lists.
  void DividedBook(const std::string& backup, const std::string& target, const std::vector<PatchList>& sections);
  void RawFile(const std::string& backup, const std::string& target, const std::vector<uint8_t>& content);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U32(uint32_t v);
  void Head(uint32_t kind, const std::string& backup, const std::string& target);

  std::vector<uint8_t> bytes_;
};

// One patch record list with its terminator: a single book command's payload.
std::vector<uint8_t> PatchListBytes(const PatchList& records);

// A divided book command's payload: the leading value and the 64 lists.
std::vector<uint8_t> SectionListsBytes(const std::vector<PatchList>& sections);

// zlib levels for the package data: the default, and the smallest package.
constexpr int kDefaultPackageLevel = -1;
constexpr int kBestPackageLevel = 9;

// The package framing around a script: compressed size, raw size, zlib data at
// `level`. Empty when zlib fails (out of memory).
std::vector<uint8_t> PackageBytes(const std::vector<uint8_t>& script, int level = kDefaultPackageLevel);

// Whether a key can travel in a patch record at all (an entry can unless it
// reads as a deletion entry: IsDeletionEntry).
bool IsPatchableKey(const BookKey& key);
