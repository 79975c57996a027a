// The most memory that korvane-pack's apply holds, against what its threads
// may hold, measured as the peak resident memory of the tool's process (a
// child of the test, so that the figure sees every heap page it touched).
//
// The bounds, from the engine's own limits (book/book_file.cc,
// book/pieced_block.h, book/deflate_pieces.h):
// - a divided book: at most threads + 1 sections are read and not yet written
//   (one thread: one). Each costs at most three times its image: the old
//   block, the table that its image is read into, and its new block. So the
//   apply holds at most (threads + 1) x 3 x the largest section's image.
// - a single book rebuilt in pieces: the table and the compressed pieces of
//   its entries until the head's are written, within three images, and
//   threads + 1 pieces in the workers' hands, each its image, the dictionary
//   before it and its compressed bytes. One thread: the one-call rebuild,
//   within three images.
// Each is measured above the tool's peak for a package of one small raw file,
// which holds the program itself, and allowed kSlack more (8 MiB, as the
// Windows release's test allows) for what grows with the threads and the
// books beside the bound: thread stacks and their heaps, zlib's states, the
// package and its script in memory. On this project's machine the divided
// book's applies stay 5 to 7 MiB inside their bounds, the single book's 10 to
// 14 MiB; a divided book read ahead without limit is some 18 MiB beyond.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "book/deflate_pieces.h"
#include "book/pieced_block.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kKib = 1024;
constexpr uint64_t kSlack = 8 * 1024 * kKib;
// Sections of some 512 KiB of image each (64 of them), and a single book of
// 4 MiB: large enough that a book held whole, or a divided book read ahead
// without limit, is well beyond its bound; small enough for a few seconds.
constexpr int32_t kBytesPerKey = 65;  // a 13-byte node record and about 6.5 entries
constexpr int32_t kSectionKeys = (512 * 1024) / kBytesPerKey;
constexpr int32_t kSingleKeys = (4 * 1024 * 1024) / kBytesPerKey;
// A piece in a worker's hands: its image, the dictionary before it and its
// compressed bytes (at most a little more than its image).
constexpr uint64_t kPieceCost = 2 * uint64_t{kImagePieceSize} + kDeflateDictionarySize;

// The books and packages, written into `dir`: divided/data/div.bin,
// single/book.bin, tiny/readme.txt, divided.dat, single.dat, tiny.dat; and
// sizes.txt, the largest section's image and the single book's, in bytes.
// Run in a child process of its own, so that the test's process (whose
// memory a child it starts holds until the exec) stays small.
bool WriteFixture(const std::string& dir) {
  std::mt19937_64 rng(20261217);
  BookGenOptions options;
  options.keyCount = kSectionKeys;
  options.bucketCount = static_cast<uint32_t>(kSectionKeys / 2 + 1);
  std::vector<BookModel> sections = GenerateSections(rng, options);
  uint64_t largestSection = 0;
  for (BookModel& section : sections) {
    section.SortEntries();
    largestSection = std::max(largestSection, section.ImageSize());
  }
  ScriptWriter dividedScript;
  if (!WriteFileMakingFolders(dir + "/divided/data/div.bin", DividedBookFileBytes(sections))) return false;
  dividedScript.DividedBook("data\\div.bak", "data\\div.bin", GenerateSectionEdits(rng, &sections, 0.01));
  options.keyCount = kSingleKeys;
  options.bucketCount = static_cast<uint32_t>(kSingleKeys / 2 + 1);
  BookModel single = GenerateBook(rng, options);
  single.SortEntries();
  ScriptWriter singleScript;
  if (!WriteFileMakingFolders(dir + "/single/book.bin", SingleBookFileBytes(single))) return false;
  singleScript.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &single, 0.01));
  ScriptWriter tiny;
  tiny.RawFile("readme.bak", "readme.txt", {'v', '2'});
  const std::string sizes = std::to_string(largestSection) + " " + std::to_string(single.ImageSize());
  return WriteFileMakingFolders(dir + "/tiny/readme.txt", {'v', '1'}) &&
         WriteWholeFile(dir + "/divided.dat", PackageBytes(dividedScript.bytes())) &&
         WriteWholeFile(dir + "/single.dat", PackageBytes(singleScript.bytes())) &&
         WriteWholeFile(dir + "/tiny.dat", PackageBytes(tiny.bytes())) &&
         WriteWholeFile(dir + "/sizes.txt", std::vector<uint8_t>(sizes.begin(), sizes.end()));
}

class ApplyMemoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir;
    const pid_t child = fork();
    if (child == 0) _exit(WriteFixture(dir->path()) ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    std::vector<uint8_t> sizes;
    if (status != 0 || !ReadWholeFile(dir->File("sizes.txt"), &sizes)) return;
    sscanf(std::string(sizes.begin(), sizes.end()).c_str(), "%" SCNu64 " %" SCNu64, &largestSection, &singleImage);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override { ASSERT_GT(singleImage, 0u) << "the fixture could not be written"; }

  // The peak memory, in bytes, of `korvane-pack apply --threads N` of
  // `name`.dat to a fresh copy of the installation `name`.
  static uint64_t PeakOfApply(const std::string& name, int32_t threads) {
    const std::string install = dir->File("install");
    fs::remove_all(install);
    CopyFolder(dir->File(name), install);
    const std::string pack = getenv("KORVANE_PACK");
    const std::string threadText = std::to_string(threads);
    const std::string package = dir->File(name + ".dat");
    const std::string output = dir->File("apply.txt");
    const char* argv[] = {pack.c_str(), "apply",         "--threads",     threadText.c_str(),
                          "--dir",      install.c_str(), package.c_str(), nullptr};
    const MeasuredRun run = RunMeasuringMemory(const_cast<char* const*>(argv), output.c_str());
    std::vector<uint8_t> printed;
    ReadWholeFile(output, &printed);
    EXPECT_EQ(run.status, 0) << name << ": " << std::string(printed.begin(), printed.end());
    return static_cast<uint64_t>(run.peakKib) * kKib;
  }

  static ScratchDir* dir;
  static uint64_t largestSection, singleImage;
};

ScratchDir* ApplyMemoryTest::dir = nullptr;
uint64_t ApplyMemoryTest::largestSection = 0;
uint64_t ApplyMemoryTest::singleImage = 0;

TEST_F(ApplyMemoryTest, DividedBookHoldsThreadsPlusOneSections) {
  const uint64_t tiny = PeakOfApply("tiny", 1);
  for (int32_t threads : {1, 4}) {
    const uint64_t held = PeakOfApply("divided", threads);
    const uint64_t sections = threads == 1 ? 1 : static_cast<uint64_t>(threads) + 1;
    const uint64_t bound = sections * 3 * largestSection + kSlack;
    EXPECT_LE(held - std::min(held, tiny), bound)
        << threads << " threads: " << held / kKib << " KiB at the peak, " << tiny / kKib
        << " KiB for a tiny package; bound (" << sections << " sections x 3 x " << largestSection / kKib
        << " KiB of image + " << kSlack / kKib << " KiB)";
  }
}

TEST_F(ApplyMemoryTest, SingleBookHoldsThreeImagesAndAPiecePerThread) {
  ASSERT_GE(singleImage, kMinPiecedImage) << "the book would not be cut into pieces";
  const uint64_t tiny = PeakOfApply("tiny", 1);
  for (int32_t threads : {1, 4}) {
    const uint64_t held = PeakOfApply("single", threads);
    const uint64_t pieces = threads == 1 ? 0 : (static_cast<uint64_t>(threads) + 1) * kPieceCost;
    const uint64_t bound = 3 * singleImage + pieces + kSlack;
    EXPECT_LE(held - std::min(held, tiny), bound)
        << threads << " threads: " << held / kKib << " KiB at the peak, " << tiny / kKib
        << " KiB for a tiny package; bound (3 x " << singleImage / kKib << " KiB of image + " << pieces / kKib
        << " KiB of pieces + " << kSlack / kKib << " KiB)";
  }
}

}  // namespace
