// Builds patch record lists and other little-endian byte strings for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/book_block.h"
#include "book/book_table.h"

// Each appending call returns the builder, so that calls chain into one byte string. Counts and
// sizes are not checked, which lets a test build malformed lists.
class ScriptBuilder {
 public:
  ScriptBuilder& U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ScriptBuilder& U32(uint32_t v) {
    // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12.
    for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return *this;
  }
  ScriptBuilder& Bytes(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  // A length-prefixed name field: the length byte counts the NUL.
  ScriptBuilder& Name(const std::string& name) {
    // "abc" gives 4, the three letters and a NUL.
    U8(static_cast<uint32_t>(name.size() + 1));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    return U8(0);
  }
  ScriptBuilder& Record(uint32_t low, uint32_t high, const std::vector<BookEntry>& entries) {
    // The count is one byte, so 256 entries would be written as 0.
    U32(low).U32(high).U8(static_cast<uint32_t>(entries.size()));
    for (const BookEntry& e : entries) U32(e.word).U32(e.value);
    return *this;
  }
  ScriptBuilder& End(uint32_t terminator = 0xFFFFFFFFu) { return U32(terminator); }
  // Refers into the builder: copy it before a temporary builder goes.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline BookEntry Deletion(uint16_t identity) { return DeletionEntry(identity); }
