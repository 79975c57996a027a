/*
 * Builds random books as models, writes them as images, compressed blocks and whole files, and
 * makes random edits together with the patch records that describe them.
 * GenerateSampleInstallation joins these steps: it writes the old files, edits the models in
 * place, and then writes the new files from the same models. Every random choice advances the
 * generator that the caller passes in, so adding, dropping or moving a draw changes whatever is
 * generated after it from the same seed.
 */
#include "tools/book_gen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "book/book_format.h"
#include "book/book_image.h"
#include "book/patch_record.h"
#include "stream/le_bytes.h"

namespace {

// A record whose key starts with a terminator word would end the patch list when read, so such
// words are drawn again.
uint32_t RandomLowWord(std::mt19937_64& rng, bool patchableOnly) {
  for (;;) {
    uint32_t low = static_cast<uint32_t>(rng());
    if (!patchableOnly || !IsListTerminator(low)) return low;
  }
}

// The ranges of a random bucket count and key count.
constexpr uint32_t kMostRandomBuckets = 4096;
constexpr uint32_t kMostRandomKeys = 2000;

}  // namespace

uint64_t FullestBucketAtLeast(const BookGenOptions& options) {
  const uint64_t keys = options.keyCount > 0 ? static_cast<uint64_t>(options.keyCount) : 1;
  const uint64_t buckets = options.bucketCount > 0 ? options.bucketCount : kMostRandomBuckets;
  // Division rounded up: 10 keys in 4 buckets give (10 + 3) / 4 = 3, as buckets of 2 could take
  // only 8. The 64-bit operands keep the sum from wrapping.
  return (keys + buckets - 1) / buckets;
}

BookModel GenerateBook(std::mt19937_64& rng, const BookGenOptions& options) {
  // A count set in the options takes no draw, so the draws that follow shift compared with a
  // random count.
  const uint32_t buckets =
      options.bucketCount ? options.bucketCount : 1 + static_cast<uint32_t>(rng() % kMostRandomBuckets);
  const int32_t keys = options.keyCount ? options.keyCount : 1 + static_cast<int32_t>(rng() % kMostRandomKeys);
  BookModel book(buckets);
  for (int32_t k = 0; k < keys; ++k) {
    BookKey key{RandomLowWord(rng, options.patchableOnly), static_cast<uint32_t>(rng())};
    // About one key in eight has the high word's top bit set, one in eight a
    // small high word.
    const uint32_t shape = static_cast<uint32_t>(rng() % 8);
    if (shape == 0) key.high |= 0x80000000u;
    if (shape == 1) key.high &= 0xFFu;
    // maxEntries must be at least 1, since the remainder by 0 is undefined.
    const int32_t entries = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(options.maxEntries));
    for (int32_t e = 0; e < entries; ++e) {
      // Like a game's book: the identity encodes a move (from and to squares
      // of a 9x9 board, a promotion flag), the high half a weight, the value
      // small win and play counts.
      const uint32_t move = static_cast<uint32_t>(1 + rng() % 81) | static_cast<uint32_t>(1 + rng() % 81) << 7 |
                            static_cast<uint32_t>(rng() % 8 == 0) << 14;
      // The move fills at most 15 bits, so the weight above bit 15 leaves it intact. From 5, to 13
      // with promotion is 5 + 13 * 128 + 16384 = 0x4685; with weight 1000 the word is 0x03E84685.
      BookEntry entry{move | static_cast<uint32_t>(rng() % 2000) << 16,
                      static_cast<uint32_t>(rng() % 4096) | static_cast<uint32_t>(rng() % 64) << 16};
      if (!options.patchableOnly && rng() % 64 == 0) entry = DeletionEntry(EntryIdentity(entry));
      // An identity drawn twice for a key replaces the earlier entry, so the key may end up with
      // fewer than `entries`.
      book.Insert(key, entry);
    }
  }
  return book;
}

std::vector<BookModel> GenerateSections(std::mt19937_64& rng, const BookGenOptions& options) {
  std::vector<BookModel> sections;
  for (int i = 0; i < kSectionCount; ++i) sections.push_back(GenerateBook(rng, options));
  return sections;
}

std::vector<uint8_t> BookBlockBytes(const BookModel& book) {
  const std::vector<uint8_t> image = book.Image();
  // An empty image means that the book exceeds the limits; compressing it would give a block with
  // a header instead of the empty result.
  return image.empty() ? std::vector<uint8_t>() : OneCallBlock(image);
}

std::vector<uint8_t> OneCallBlock(const std::vector<uint8_t>& image) {
  // compress() needs room for the worst case and then sets `length` to the size it used, to which
  // the block is cut.
  uLongf length = compressBound(image.size());
  std::vector<uint8_t> block(kBlockHeaderSize + length);
  if (compress(block.data() + kBlockHeaderSize, &length, image.data(), image.size()) != Z_OK) return {};
  block.resize(kBlockHeaderSize + length);
  StoreLe32(StoreLe32(block.data(), static_cast<uint32_t>(length)), static_cast<uint32_t>(image.size()));
  return block;
}

std::vector<uint8_t> SingleBookFileBytes(const BookModel& book) {
  std::vector<uint8_t> file(kSingleBookMagic, kSingleBookMagic + 8);
  // For a book that does not fit an image the block is empty, and the file is the magic alone.
  const std::vector<uint8_t> block = BookBlockBytes(book);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

std::vector<uint8_t> DividedBookFileBytes(const std::vector<BookModel>& sections) {
  // Reserves the zeroed space before the first section; the table in it is filled as each offset
  // becomes known.
  std::vector<uint8_t> file(kFirstSectionOffset, 0);
  memcpy(file.data(), kDividedBookMagic, 8);
  for (int i = 0; i < kSectionCount; ++i) {
    const uint32_t offset = static_cast<uint32_t>(file.size());
    // The address is taken anew for each section, because the insert below may move the vector's
    // storage. A block that ends at 1010 is padded to 1012, which becomes the next offset.
    StoreLe32(file.data() + kSectionTableOffset + 4 * i, offset);
    const std::vector<uint8_t> block = BookBlockBytes(sections[i]);
    file.insert(file.end(), block.begin(), block.end());
    while (file.size() % 4 != 0) file.push_back(0);
  }
  return file;
}

std::unique_ptr<BookTable> LoadTable(const BookModel& book) {
  const std::vector<uint8_t> image = book.Image();
  if (image.empty()) return nullptr;
  return std::unique_ptr<BookTable>(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
}

std::vector<uint8_t> BookImageBytes(const BookTable& table) {
  std::vector<uint8_t> image(static_cast<size_t>(table.ImageSize()));
  if (table.StoreBookImage(image.data(), static_cast<uint32_t>(image.size())) != 0) image.clear();
  return image;
}

PatchList GenerateEdits(std::mt19937_64& rng, BookModel* book, double fraction) {
  std::vector<BookKey> keys;
  for (const auto& chain : book->buckets) {
    for (const ModelNode& node : chain) {
      // No patch record can name a key with such a low word, so these keys are never picked for an
      // edit.
      if (!IsListTerminator(node.key.low)) keys.push_back(node.key);
    }
  }
  // The product is cut to a whole number: 32 keys at 0.05 give 1.6, so 1 edit; 10 keys give 0.5,
  // cut to 0 and raised to 1.
  const size_t edits = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(keys.size()) * fraction));
  PatchList records;
  for (size_t i = 0; i < edits; ++i) {
    KeyPatch record;
    const ModelNode* node = nullptr;
    if (!keys.empty() && rng() % 4 != 0) {
      record.key = keys[rng() % keys.size()];
      // `keys` is not updated by the edits, so a key that an earlier edit deleted can be picked
      // again. Find then returns null, and the record brings the key back with new entries.
      node = book->Find(record.key);
    } else {
      record.key = {RandomLowWord(rng, true), static_cast<uint32_t>(rng())};
    }
    if (node == nullptr) {
      for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
        record.entries.push_back({static_cast<uint32_t>(rng()) & 0xFFFEFFFFu, static_cast<uint32_t>(rng() % 100000)});
      }
    } else {
      // Insert creates a node with one entry and Remove drops it with its last, so a book changed
      // only through them has no empty node, and the remainders by held.size() are defined.
      const std::vector<BookEntry>& held = node->entries;
      switch (rng() % 4) {
        case 0:  // one entry goes
          record.entries.push_back(DeletionEntry(EntryIdentity(held[rng() % held.size()])));
          break;
        case 1:  // the whole key goes
          for (const BookEntry& entry : held) record.entries.push_back(DeletionEntry(EntryIdentity(entry)));
          break;
        case 2: {  // an entry changes its data
          const BookEntry& old = held[rng() % held.size()];
          // Keeping the low 16 bits keeps the identity, so applying the record replaces the held
          // entry instead of adding one. A word 0x03E84685 with a draw of 0x92345678 becomes
          // 0x12344685.
          record.entries.push_back({(old.word & 0xFFFF) | (static_cast<uint32_t>(rng()) & 0x7FFF0000u),
                                    static_cast<uint32_t>(rng() % 100000)});
          break;
        }
        default:  // a new entry
          // The identity is random too; if the key holds it already, this edit replaces that
          // entry.
          record.entries.push_back({static_cast<uint32_t>(rng()) & 0x7FFFFFFFu, static_cast<uint32_t>(rng() % 100000)});
          break;
      }
    }
    // Each record as the engine reads it, so that the next one is chosen
    // from the book as it now stands.
    book->ApplyPatchList(PatchListBytes({record}));
    records.push_back(std::move(record));
  }
  book->SortEntries();
  return records;
}

std::vector<PatchList> GenerateSectionEdits(std::mt19937_64& rng, std::vector<BookModel>* sections, double fraction) {
  std::vector<PatchList> edits;
  // GenerateEdits makes at least one edit, so every section gets a record even at a fraction of 0.
  for (BookModel& section : *sections) edits.push_back(GenerateEdits(rng, &section, fraction));
  return edits;
}

SampleInstallation GenerateSampleInstallation(const SampleInstallationOptions& options) {
  std::mt19937_64 rng(options.seed);
  BookGenOptions book;
  book.keyCount = options.singleKeys;
  book.bucketCount = options.singleBuckets;
  BookModel single = GenerateBook(rng, book);
  book.keyCount = options.sectionKeys;
  book.bucketCount = options.sectionBuckets;
  auto sections = GenerateSections(rng, book);
  SampleInstallation sample;
  sample.oldFiles["book.bin"] = SingleBookFileBytes(single);
  sample.oldFiles["data/div.bin"] = DividedBookFileBytes(sections);
  sample.oldFiles["readme.txt"] = options.oldReadme;
  sample.newFiles = sample.oldFiles;

  std::mt19937_64 edits(options.editSeed);
  ScriptWriter script;
  // The backup takes the content from oldFiles, which stays as it was, while newFiles started as a
  // copy and is overwritten.
  auto changes = [&](const std::string& name, const std::string& backup, const std::vector<uint8_t>& bytes) {
    sample.newFiles[backup] = sample.oldFiles.at(name);
    sample.newFiles[name] = bytes;
  };
  if (options.editsSingle) {
    // GenerateEdits changes `single` itself, so the new file's bytes must be taken after this
    // call. With editsSingle off its draws are not made, and the divided book gets different edits
    // from the same editSeed.
    script.SingleBook("book.bak", "book.bin", GenerateEdits(edits, &single, options.editFraction));
    changes("book.bin", "book.bak", SingleBookFileBytes(single));
  }
  if (options.editsDivided) {
    // The script's paths use backslashes and the file maps use slashes; both forms must name the
    // same file.
    script.DividedBook("data\\div.bak", "data\\div.bin", GenerateSectionEdits(edits, &sections, options.editFraction));
    changes("data/div.bin", "data/div.bak", DividedBookFileBytes(sections));
  }
  if (options.editsReadme) {
    script.RawFile("readme.bak", "readme.txt", options.newReadme);
    changes("readme.txt", "readme.bak", options.newReadme);
  }
  sample.script = script.bytes();
  return sample;
}
