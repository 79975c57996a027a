#include "tools/book_gen.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_image.h"
#include "stream/byte_stream.h"

std::unique_ptr<BookTable> NewEmptyBook(uint32_t bucketCount) {
  // A table gets its buckets from an image: the header and empty bucket records.
  std::vector<uint8_t> image(kImageHeaderSize + size_t{kImageBucketRecordSize} * bucketCount, 0);
  for (int k = 0; k < 4; ++k) image[k] = static_cast<uint8_t>(bucketCount >> (8 * k));
  return std::unique_ptr<BookTable>(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
}

namespace {

uint32_t RandomLowWord(std::mt19937_64& rng, bool patchableOnly) {
  for (;;) {
    uint32_t low = static_cast<uint32_t>(rng());
    if (!patchableOnly || !IsListTerminator(low)) return low;
  }
}

}  // namespace

std::unique_ptr<BookTable> GenerateBook(std::mt19937_64& rng, const BookGenOptions& options) {
  const uint32_t buckets = options.bucketCount ? options.bucketCount : 1 + static_cast<uint32_t>(rng() % 4096);
  const int32_t keys = options.keyCount ? options.keyCount : 1 + static_cast<int32_t>(rng() % 2000);
  std::unique_ptr<BookTable> table = NewEmptyBook(buckets);
  if (!table) return nullptr;
  for (int32_t k = 0; k < keys; ++k) {
    BookKey key{RandomLowWord(rng, options.patchableOnly), static_cast<uint32_t>(rng())};
    // About one key in eight has the high word's top bit set, one in eight a
    // small high word.
    const uint32_t shape = static_cast<uint32_t>(rng() % 8);
    if (shape == 0) key.high |= 0x80000000u;
    if (shape == 1) key.high &= 0xFFu;
    const int32_t entries = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(options.maxEntries));
    for (int32_t e = 0; e < entries; ++e) {
      BookEntry entry{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng() % 100000)};
      if (!options.patchableOnly && rng() % 64 == 0) entry = {entry.word | 0xFFFF0000u, 0xFFFFFFFFu};
      if (table->Insert(key, entry) < 0) return nullptr;
    }
  }
  return table;
}

std::vector<uint8_t> BookImageBytes(const BookTable& table) {
  std::vector<uint8_t> image(static_cast<size_t>(table.ImageSize()));
  if (table.StoreBookImage(image.data(), static_cast<uint32_t>(image.size())) != 0) image.clear();
  return image;
}

std::vector<uint8_t> BookBlockBytes(const BookTable& table) {
  const std::vector<uint8_t> image = BookImageBytes(table);
  std::vector<uint8_t> block(kBlockHeaderSize + compressBound(image.size()) + 64);
  MemoryStream stream;
  stream.Attach(block.data(), static_cast<uint32_t>(block.size()), 0);
  const int32_t written = WriteBlockData(&stream, image.data(), static_cast<uint32_t>(image.size()));
  block.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return block;
}

std::vector<uint8_t> SingleBookFileBytes(const BookTable& table) {
  std::vector<uint8_t> file(kSingleBookMagic, kSingleBookMagic + 8);
  const std::vector<uint8_t> block = BookBlockBytes(table);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

std::vector<uint8_t> DividedBookFileBytes(const std::vector<std::unique_ptr<BookTable>>& sections) {
  std::vector<uint8_t> file(kFirstSectionOffset, 0);
  memcpy(file.data(), kDividedBookMagic, 8);
  for (int i = 0; i < kSectionCount; ++i) {
    const uint32_t offset = static_cast<uint32_t>(file.size());
    for (int k = 0; k < 4; ++k) file[kSectionTableOffset + 4 * i + k] = static_cast<uint8_t>(offset >> (8 * k));
    const std::vector<uint8_t> block = BookBlockBytes(*sections[i]);
    file.insert(file.end(), block.begin(), block.end());
    while (file.size() % 4 != 0) file.push_back(0);
  }
  return file;
}

std::vector<std::unique_ptr<BookTable>> GenerateSections(std::mt19937_64& rng, const BookGenOptions& options) {
  std::vector<std::unique_ptr<BookTable>> sections;
  for (int i = 0; i < kSectionCount; ++i) sections.push_back(GenerateBook(rng, options));
  return sections;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (fclose(file) == 0) && ok;
  return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}
