/*
 * Computes the SHA-256 that stands for an installed file, over a book's decoded entries or over
 * any other file's raw bytes. DigestInstalledFile looks at the path, reads the file once and picks
 * the kind by its magic. Books go on to DigestBook, which loads one block at a time, sorts it and
 * feeds the rebuilt image to a single running hash. The kind is set before the hashing, so only an
 * empty return makes the digest usable.
 */
#include "tools/content_digest.h"

#include <memory>
#include <system_error>
#include <vector>

#include "book/book_format.h"
#include "book/book_table.h"
#include "stream/le_bytes.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/host.h"

namespace {

// A book's content: its layout's magic, then each block's image as the
// updater writes it (entries in identity order), its length first.
std::string DigestBook(const std::vector<uint8_t>& bytes, uint8_t (&sha256)[kSha256Size]) {
  BookLayout layout;
  std::vector<uint32_t> offsets;
  const std::string error = LocateBookBlocks(bytes, &layout, &offsets);
  if (!error.empty()) return error;
  Sha256 hash;
  // The layout enters the hash, so a single and a divided book with equal entries still differ.
  hash.Update(bytes.data(), 8);
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::unique_ptr<BookTable> table;
    const std::string loaded = LoadBookBlockAt(bytes, offsets[i], &table, nullptr);
    if (!loaded.empty()) return BlockLabel(layout, i) + ": " + loaded;
    table->SortEntries();
    const uint64_t size = table->ImageSize();
    // Tested in 64 bits, before the casts below could cut a larger size short.
    if (size > kMaxRawSize) return BlockLabel(layout, i) + ": image of 2 GiB or more";
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (table->StoreBookImage(image.data(), static_cast<uint32_t>(size)) != kBookOk) {
      return BlockLabel(layout, i) + ": image cannot be written";
    }
    uint8_t length[4];
    // The prefix marks where each image starts and ends, so the same bytes divided differently
    // between blocks hash differently. An image of 256 bytes is preceded by 00 01 00 00.
    StoreLe32(length, static_cast<uint32_t>(size));
    hash.Update(length, sizeof length);
    hash.Update(image.data(), image.size());
  }
  return hash.Finish(sha256) ? "" : "the system's SHA-256 failed";
}

}  // namespace

std::string DigestInstalledFile(const std::filesystem::path& path, FileDigest* digest) {
  *digest = FileDigest();
  std::error_code error;
  // Does not follow links: a link is refused below even when it points to a plain file.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return "";
  if (!std::filesystem::is_regular_file(status)) return "not a plain file";
  // Read once: whether it is a book and what it holds come from one reading.
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(EnginePath(path), &bytes)) return "cannot be read";
  if (HasBookMagic(bytes)) {
    digest->kind = kDigestBook;
    return DigestBook(bytes, digest->sha256);
  }
  digest->kind = kDigestBytes;
  return HashSha256(bytes.data(), bytes.size(), digest->sha256) ? "" : "the system's SHA-256 failed";
}
