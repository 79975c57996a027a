// Writes seed inputs for every fuzz target from the project's generator:
//   korvane-fuzz-seeds OUTDIR
// makes OUTDIR/book_image, OUTDIR/book_block, OUTDIR/package and
// OUTDIR/script_reader, OUTDIR/seal.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "fuzz/fuzz_installation.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_sealer.h"
#include "tools/package_writer.h"

namespace {

namespace fs = std::filesystem;

void Put(const fs::path& dir, int index, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  WriteWholeFile((dir / ("seed-" + std::to_string(index))).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: korvane-fuzz-seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 16; ++i) {
    BookGenOptions options;
    options.keyCount = 1 + static_cast<int32_t>(rng() % 24);
    options.bucketCount = 1 + static_cast<uint32_t>(rng() % 16);
    options.maxEntries = 1 + static_cast<int32_t>(rng() % 6);
    auto book = GenerateBook(rng, options);
    Put(out / "book_image", i, book.Image());

    // A 2-byte length, the patch records, the old block.
    const std::vector<uint8_t> block = BookBlockBytes(book);
    const std::vector<uint8_t> list = PatchListBytes(GenerateEdits(rng, &book, 0.3));
    std::vector<uint8_t> input = {static_cast<uint8_t>(list.size()), static_cast<uint8_t>(list.size() >> 8)};
    input.insert(input.end(), list.begin(), list.end());
    input.insert(input.end(), block.begin(), block.end());
    Put(out / "book_block", i, input);
  }

  // Scripts (first byte 1) and whole packages (first byte 0) against the
  // fuzz installation, each changing some of its files.
  for (int i = 0; i < 8; ++i) {
    SampleInstallationOptions options = FuzzSampleOptions();
    options.editSeed = 100 + static_cast<uint64_t>(i);
    options.editFraction = 0.3;
    options.editsSingle = i % 2 == 0;
    options.editsDivided = i % 3 == 0;
    options.newReadme = {'v', static_cast<uint8_t>('2' + i)};
    const std::vector<uint8_t> script = GenerateSampleInstallation(options).script;
    // The package reader of inspect takes the same two forms.
    std::vector<uint8_t> input = {1};
    input.insert(input.end(), script.begin(), script.end());
    std::vector<uint8_t> package = {0};
    const std::vector<uint8_t> framed = PackageBytes(script);
    package.insert(package.end(), framed.begin(), framed.end());
    for (const char* target : {"package", "script_reader"}) {
      Put(out / target, 2 * i, input);
      Put(out / target, 2 * i + 1, package);
    }
    // The same package sealed: unsigned, and with a key id and a signature
    // of the right length (which no check here computes).
    ManifestFields fields;
    fields.edition = std::string(1, static_cast<char>('A' + i % 5));
    fields.toVersion = "1.0" + std::to_string(i);
    for (int command = 0; command < i % 4; ++command) {
      CommandDigests digests;
      digests.reads.kind = static_cast<DigestKind>(command % 3);
      if (digests.reads.kind != kDigestAbsent) digests.reads.sha256[0] = static_cast<uint8_t>(rng());
      digests.writes.kind = command % 2 == 0 ? kDigestBytes : kDigestBook;
      digests.writes.sha256[31] = static_cast<uint8_t>(rng());
      fields.commands.push_back(digests);
    }
    std::vector<uint8_t> sealed = framed;
    SealPackage(fields, nullptr, &sealed);
    Put(out / "seal", 2 * i, sealed);
    if (i % 2 == 0) {
      const size_t keyId = sealed.size() - 4 - kSha256Size;
      sealed[keyId] = 0x5A;
      sealed[sealed.size() - 3] = 1;  // a signature of 256 bytes
      sealed.insert(sealed.end(), 256, 0xA5);
      Put(out / "seal", 2 * i + 1, sealed);
    }
  }
  // Each thing a command may find: a target that moves aside, one that
  // holds the content an earlier command wrote, no file, a backup that an
  // earlier command left, a book read from its target and then its backup.
  ScriptWriter finds;
  finds.RawFile("readme.v1", "readme.txt", {'x'});
  finds.RawFile("readme.v2", "readme.txt", {'x'});
  finds.RawFile("new.bak", "new.txt", {'n'});
  finds.RawFile("readme.v1", "readme.txt", {'z'});
  finds.SingleBook("book.bak", "book.bin", {});
  finds.SingleBook("book.bak", "book.bin", {});
  std::vector<uint8_t> input = {1};
  input.insert(input.end(), finds.bytes().begin(), finds.bytes().end());
  for (const char* target : {"package", "script_reader"}) Put(out / target, 16, input);
  return 0;
}
