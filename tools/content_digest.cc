#include "tools/content_digest.h"

#include <memory>
#include <system_error>
#include <vector>

#include "book/book_format.h"
#include "book/book_table.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/host.h"

namespace {

// A book's content: its layout's magic, then each block's image as the
// updater writes it (entries in identity order), its length first.
std::string DigestBook(const std::string& path, uint8_t (&sha256)[kSha256Size]) {
  BookFileBlocks blocks;
  std::string error = blocks.Open(path);
  if (!error.empty()) return error;
  Sha256 hash;
  const char* magic = blocks.layout() == BookLayout::kSingle ? "JoSeKi5" : "JSKDIV1";
  hash.Update(magic, 8);
  for (size_t i = 0; i < blocks.count(); ++i) {
    std::unique_ptr<BookTable> table;
    error = blocks.Load(i, &table);
    if (!error.empty()) return BlockLabel(blocks.layout(), i) + ": " + error;
    table->SortEntries();
    const uint64_t size = table->ImageSize();
    if (size > kMaxRawSize) return BlockLabel(blocks.layout(), i) + ": image of 2 GiB or more";
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (table->StoreBookImage(image.data(), static_cast<uint32_t>(size)) != kBookOk) {
      return BlockLabel(blocks.layout(), i) + ": image cannot be written";
    }
    const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    hash.Update(length, sizeof length);
    hash.Update(image.data(), image.size());
  }
  return hash.Finish(sha256) ? "" : "the system's SHA-256 failed";
}

}  // namespace

std::string DigestInstalledFile(const std::filesystem::path& path, FileDigest* digest) {
  *digest = FileDigest();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return "";
  if (!std::filesystem::is_regular_file(status)) return "not a plain file";
  const std::string enginePath = EnginePath(path);
  if (FileHasBookMagic(enginePath)) {
    digest->kind = kDigestBook;
    return DigestBook(enginePath, digest->sha256);
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(enginePath, &bytes)) return "cannot be read";
  digest->kind = kDigestBytes;
  return HashSha256(bytes.data(), bytes.size(), digest->sha256) ? "" : "the system's SHA-256 failed";
}
