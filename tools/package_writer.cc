/*
 * Writes the byte form of update scripts and wraps a script into a compressed package. Each
 * ScriptWriter call appends one complete command, a head with the names followed by the payload,
 * so the order of calls is the order in the script. Sizes go into fixed fields without a check, so
 * callers must keep names and contents within their limits.
 */
#include "tools/package_writer.h"

#include <zlib.h>

#include <algorithm>

#include "book/book_format.h"
#include "stream/le_bytes.h"
#include "update/script_command.h"

void ScriptWriter::U32(uint32_t v) {
  uint8_t le[4];
  StoreLe32(le, v);
  bytes_.insert(bytes_.end(), le, le + 4);
}

// Each length byte counts the closing NUL: a name of 5 bytes is written as 6, the name, then 0. A
// name of 254 bytes gives 255, the most the byte can hold.
void ScriptWriter::Head(uint32_t kind, const std::string& backup, const std::string& target) {
  U32(kind);
  for (const std::string* name : {&backup, &target}) {
    U8(static_cast<uint32_t>(name->size() + 1));
    bytes_.insert(bytes_.end(), name->begin(), name->end());
    U8(0);
  }
}

namespace {

// Appends one patch record list with its terminator to `bytes`.
void AppendPatchList(const PatchList& records, std::vector<uint8_t>* bytes) {
  auto u32 = [bytes](uint32_t v) {
    uint8_t le[4];
    StoreLe32(le, v);
    bytes->insert(bytes->end(), le, le + 4);
  };
  for (const KeyPatch& record : records) {
    size_t next = 0;
    // Splits a long record under the same key: with a limit of 255, 600 entries become records of
    // 255, 255 and 90. The test stands at the end, so a record without entries is still written
    // once, with a count of 0.
    do {
      const size_t count = std::min(record.entries.size() - next, static_cast<size_t>(kMaxEntriesPerNode));
      u32(record.key.low);
      u32(record.key.high);
      bytes->push_back(static_cast<uint8_t>(count));
      for (size_t i = next; i < next + count; ++i) {
        u32(record.entries[i].word);
        u32(record.entries[i].value);
      }
      next += count;
    } while (next < record.entries.size());
  }
  // Stands where the next record's low key word would be, which is why IsPatchableKey refuses keys
  // whose low word reads as a terminator.
  u32(0);  // terminator
}

}  // namespace

void ScriptWriter::SingleBook(const std::string& backup, const std::string& target, const PatchList& records) {
  Head(kSingleBookCommand, backup, target);
  AppendPatchList(records, &bytes_);
}

void ScriptWriter::DividedBook(const std::string& backup, const std::string& target,
                               const std::vector<PatchList>& sections) {
  Head(kDividedBookCommand, backup, target);
  U32(0);  // leading value
  // The lists follow each other without numbers, so their order must be that of the sections. An
  // unchanged section takes only the 4 bytes of its terminator.
  for (const PatchList& section : sections) AppendPatchList(section, &bytes_);
}

void ScriptWriter::RawFile(const std::string& backup, const std::string& target, const std::vector<uint8_t>& content) {
  Head(kRawFileCommand, backup, target);
  U32(static_cast<uint32_t>(content.size()));
  bytes_.insert(bytes_.end(), content.begin(), content.end());
}

std::vector<uint8_t> PackageBytes(const std::vector<uint8_t>& script, int level) {
  // The bound is enough for data that does not compress at all. compress2 takes `length` as the
  // room available and sets it to the size really used, to which the buffer is then cut.
  uLongf length = compressBound(script.size());
  std::vector<uint8_t> package(8 + length);
  if (compress2(package.data() + 8, &length, script.data(), script.size(), level) != Z_OK) return {};
  package.resize(8 + length);
  // The inner call stores the compressed size at the front, and the outer one the raw size right
  // behind it, filling the 8 bytes left free.
  StoreLe32(StoreLe32(package.data(), static_cast<uint32_t>(length)), static_cast<uint32_t>(script.size()));
  return package;
}

bool IsPatchableKey(const BookKey& key) { return !IsListTerminator(key.low); }

// Gives the same bytes that SingleBook appends after its head.
std::vector<uint8_t> PatchListBytes(const PatchList& records) {
  std::vector<uint8_t> bytes;
  AppendPatchList(records, &bytes);
  return bytes;
}

std::vector<uint8_t> SectionListsBytes(const std::vector<PatchList>& sections) {
  std::vector<uint8_t> bytes(4, 0);  // the leading value
  for (const PatchList& section : sections) AppendPatchList(section, &bytes);
  return bytes;
}
