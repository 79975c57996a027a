#include "tools/package_writer.h"

#include <zlib.h>

#include "book/book_format.h"

void ScriptWriter::U32(uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void ScriptWriter::Head(uint32_t kind, const std::string& backup, const std::string& target) {
  U32(kind);
  for (const std::string* name : {&backup, &target}) {
    U8(static_cast<uint32_t>(name->size() + 1));
    bytes_.insert(bytes_.end(), name->begin(), name->end());
    U8(0);
  }
}

void ScriptWriter::Records(const PatchList& records) {
  for (const PatchRecord& record : records) {
    U32(record.key.low);
    U32(record.key.high);
    U8(static_cast<uint32_t>(record.entries.size()));
    for (const BookEntry& entry : record.entries) {
      U32(entry.word);
      U32(entry.value);
    }
  }
  U32(0);  // terminator
}

void ScriptWriter::SingleBook(const std::string& backup, const std::string& target, const PatchList& records) {
  Head(0, backup, target);
  Records(records);
}

void ScriptWriter::DividedBook(const std::string& backup, const std::string& target,
                               const std::vector<PatchList>& sections) {
  Head(1, backup, target);
  U32(0);  // leading value
  for (const PatchList& section : sections) Records(section);
}

void ScriptWriter::RawFile(const std::string& backup, const std::string& target, const std::vector<uint8_t>& content) {
  Head(2, backup, target);
  U32(static_cast<uint32_t>(content.size()));
  bytes_.insert(bytes_.end(), content.begin(), content.end());
}

std::vector<uint8_t> PackageBytes(const std::vector<uint8_t>& script) {
  uLongf length = compressBound(script.size());
  std::vector<uint8_t> package(8 + length);
  compress(package.data() + 8, &length, script.data(), script.size());
  package.resize(8 + length);
  for (int k = 0; k < 4; ++k) {
    package[k] = static_cast<uint8_t>(length >> (8 * k));
    package[4 + k] = static_cast<uint8_t>(script.size() >> (8 * k));
  }
  return package;
}

bool IsPatchableKey(const BookKey& key) { return !IsListTerminator(key.low); }

bool IsPatchableEntry(const BookEntry& entry) {
  return !((entry.word & kDeletionWordMask) == kDeletionWordMask && entry.value == kDeletionValue);
}

std::vector<uint8_t> PatchListBytes(const PatchList& records) {
  ScriptWriter writer;
  writer.SingleBook("b", "t", records);
  constexpr size_t kHead = 4 + 3 + 3;  // kind, then two names of one byte each
  return std::vector<uint8_t>(writer.bytes().begin() + kHead, writer.bytes().end());
}

std::vector<uint8_t> SectionListsBytes(const std::vector<PatchList>& sections) {
  ScriptWriter writer;
  writer.DividedBook("b", "t", sections);
  constexpr size_t kHead = 4 + 3 + 3;
  return std::vector<uint8_t>(writer.bytes().begin() + kHead, writer.bytes().end());
}
