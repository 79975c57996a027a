/*
 * Draws test installations from a random stream and counts by brute force how two books differ.
 * GenerateInstallPair fills the old and new file maps and keeps the model of each book beside its
 * bytes, so that a caller can check results against either. One generator is handed through all
 * the helpers, so the seed and the order of the draws together fix the pair: a draw added or moved
 * changes what follows it. CountDifference stands apart and uses no random numbers.
 */
#include "tests/tools/install_pair.h"

#include <set>

#include "book/book_image.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"

namespace fs = std::filesystem;

const char kSjisFolder[] = "\x92\xe8\x90\xd5";
const char kSjisFile[] = "\x95\x5c.txt";

namespace {

// The length is 0 to 199, so an empty file can occur.
std::vector<uint8_t> RandomText(std::mt19937_64& rng) {
  std::vector<uint8_t> text(rng() % 200);
  for (uint8_t& c : text) c = static_cast<uint8_t>('a' + rng() % 26);
  return text;
}

// maxKeys must be at least 1, because the draw divides by it.
BookGenOptions SmallBook(std::mt19937_64& rng, int32_t maxKeys) {
  BookGenOptions options;
  options.bucketCount = 1 + static_cast<uint32_t>(rng() % 97);
  options.keyCount = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(maxKeys));
  options.patchableOnly = rng() % 4 != 0;  // now and then keys and entries no record can carry
  return options;
}

// The number of blocks alone picks the layout. The generator passes 1 or 64.
std::vector<uint8_t> FileBytes(const BookBlocks& blocks) {
  if (blocks.size() == 1) return SingleBookFileBytes(blocks[0]);
  return DividedBookFileBytes(blocks);
}

}  // namespace

InstallPair GenerateInstallPair(uint64_t seed) {
  std::mt19937_64 rng(seed);
  InstallPair pair;
  const std::string folder = std::string(kSjisFolder) + "/";
  const std::vector<std::string> bookNames = {"book.bin", "data/div.bin", folder + "extra.bin", "data/more.bin"};
  // Names are taken from the front of the list, so book.bin is in every pair.
  const size_t books = 1 + rng() % bookNames.size();
  for (size_t k = 0; k < books; ++k) {
    const std::string& name = bookNames[k];
    const bool divided = rng() % 3 == 0;
    BookGenOptions options = SmallBook(rng, divided ? 8 : 150);
    BookBlocks before, after;
    for (int i = 0; i < (divided ? 64 : 1); ++i) before.push_back(GenerateBook(rng, options));
    // Of the ten shapes, 0 changes the bucket count, 1 the layout, 2 nothing, and 3 to 9 edit the
    // books.
    const uint64_t shape = rng() % 10;
    if (shape == 0) {
      // A new bucket count: the same keys cannot be patched into it.
      options.bucketCount += 1 + static_cast<uint32_t>(rng() % 5);
      for (int i = 0; i < (divided ? 64 : 1); ++i) after.push_back(GenerateBook(rng, options));
    } else if (shape == 1) {
      // The other layout.
      for (int i = 0; i < (divided ? 1 : 64); ++i) after.push_back(GenerateBook(rng, options));
    } else {
      // The same books, edited: copies become the new books.
      const double fraction = 0.02 + static_cast<double>(rng() % 40) / 100.0;
      for (int i = 0; i < (divided ? 64 : 1); ++i) {
        after.push_back(before[i]);
        if (shape != 2) GenerateEdits(rng, &after.back(), fraction);  // shape 2: unchanged
      }
    }
    // The bytes must be made before the models are moved away below.
    pair.oldFiles[name] = FileBytes(before);
    pair.newFiles[name] = FileBytes(after);
    pair.oldBooks[name] = std::move(before);
    pair.newBooks[name] = std::move(after);
  }
  const std::vector<std::string> rawNames = {"readme.txt", "data/notes.txt", folder + kSjisFile, "license.txt"};
  for (const std::string& name : rawNames) {
    switch (rng() % 4) {
      case 0:  // changed
        pair.oldFiles[name] = RandomText(rng);
        pair.newFiles[name] = RandomText(rng);
        break;
      case 1:  // unchanged
        pair.oldFiles[name] = pair.newFiles[name] = RandomText(rng);
        break;
      case 2:  // new
        pair.newFiles[name] = RandomText(rng);
        break;
      default:  // gone: only the old folder has it
        pair.oldFiles[name] = RandomText(rng);
        break;
    }
  }
  // New files may only go into folders that the old installation has.
  pair.oldFiles["data/keep.txt"] = pair.newFiles["data/keep.txt"] = {'k'};
  // Otherwise the old side could lack this folder, as when extra.bin is not drawn and the folder's
  // one raw file is new.
  pair.oldFiles[folder + "keep.txt"] = pair.newFiles[folder + "keep.txt"] = {'k'};
  return pair;
}

TrueDifference CountDifference(const BookModel& before, const BookModel& after) {
  using Entries = std::map<uint16_t, std::pair<uint32_t, uint32_t>>;
  using Keys = std::map<std::pair<uint32_t, uint32_t>, Entries>;
  // Buckets and order drop out here, so books with different bucket counts but the same entries
  // compare as equal. If an identity occurs twice under a key, the last one read stays; a key
  // without entries leaves no trace.
  auto model = [](const BookModel& book) {
    Keys keys;
    for (const auto& chain : book.buckets) {
      for (const ModelNode& node : chain) {
        for (const BookEntry& entry : node.entries) {
          keys[{node.key.high, node.key.low}][EntryIdentity(entry)] = {entry.word, entry.value};
        }
      }
    }
    return keys;
  };
  const Keys a = model(before), b = model(after);
  std::set<std::pair<uint32_t, uint32_t>> all;
  for (const auto& [key, entries] : a) all.insert(key);
  for (const auto& [key, entries] : b) all.insert(key);
  TrueDifference difference;
  for (const auto& key : all) {
    // Stands in for the side that lacks the key, so that all entries of the other side count as
    // changed.
    const Entries none;
    const Entries& x = a.count(key) ? a.at(key) : none;
    const Entries& y = b.count(key) ? b.at(key) : none;
    std::set<uint16_t> ids;
    for (const auto& [id, entry] : x) ids.insert(id);
    for (const auto& [id, entry] : y) ids.insert(id);
    uint64_t changed = 0;
    for (uint16_t id : ids) {
      // Presence is tested first because at() throws for a missing identity. Going from {5: 50, 9:
      // 90} to {5: 51, 7: 70}, identities 5, 7 and 9 each count: 3 entries under 1 key.
      if (!x.count(id) || !y.count(id) || x.at(id) != y.at(id)) ++changed;
    }
    difference.entries += changed;
    if (changed > 0) ++difference.keys;
  }
  return difference;
}
