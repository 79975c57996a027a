// Writes the data of the release's large apply tests: an installation whose
// data\div.bin is a divided book of 64 sections of about 1 MB of image each
// (about 64 MB in all, the size of the benchmark's book), and a package that
// changes 1 % of the keys of every section; and in the same installation
// book.bin, a single book of about 64 MB of image (the benchmark's largest),
// with a package that changes 1 % of its keys.
//
//   korvane_divided_fixture DIR    writes DIR/install/data/div.bin, DIR/divided.dat,
//                                  DIR/install/book.bin, DIR/single.dat
//
// The same books every time (a fixed seed); made at test time, so that nothing
// large is kept in the repository.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSectionImage = 1u << 20;  // image bytes of each section
constexpr size_t kSingleImage = 64u << 20;  // image bytes of the single book
constexpr size_t kBytesPerKey = 65;         // a 13-byte node record and about 6.5 entries
constexpr double kChangedKeys = 0.01;

bool Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  return WriteFileMakingFolders(path.string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: korvane_divided_fixture DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::mt19937_64 rng(20261217);
  BookGenOptions options;
  options.keyCount = static_cast<int32_t>(kSectionImage / kBytesPerKey);
  options.bucketCount = static_cast<uint32_t>(options.keyCount / 2 + 1);
  std::vector<BookModel> sections;
  for (int i = 0; i < 64; ++i) {
    sections.push_back(GenerateBook(rng, options));
    // Sorted, as the game's own books are written.
    sections.back().SortEntries();
  }
  if (!Put(dir / "install" / "data" / "div.bin", DividedBookFileBytes(sections))) {
    fprintf(stderr, "korvane_divided_fixture: %s cannot be written\n", dir.string().c_str());
    return 1;
  }
  std::vector<PatchList> edits;
  for (auto& section : sections) edits.push_back(GenerateEdits(rng, &section, kChangedKeys));
  ScriptWriter script;
  script.DividedBook("data\\div.bak", "data\\div.bin", edits);
  if (!Put(dir / "divided.dat", PackageBytes(script.bytes()))) {
    fprintf(stderr, "korvane_divided_fixture: %s cannot be written\n", dir.string().c_str());
    return 1;
  }
  sections.clear();

  options.keyCount = static_cast<int32_t>(kSingleImage / kBytesPerKey);
  options.bucketCount = static_cast<uint32_t>(options.keyCount / 2 + 1);
  BookModel single = GenerateBook(rng, options);
  single.SortEntries();
  ScriptWriter singleScript;
  if (Put(dir / "install" / "book.bin", SingleBookFileBytes(single))) {
    singleScript.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &single, kChangedKeys));
  }
  if (singleScript.bytes().empty() || !Put(dir / "single.dat", PackageBytes(singleScript.bytes()))) {
    fprintf(stderr, "korvane_divided_fixture: %s cannot be written\n", dir.string().c_str());
    return 1;
  }
  return 0;
}
