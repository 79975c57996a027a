#include "fuzz/fuzz_installation.h"

#include <cstdlib>
#include <random>

#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "update/update_journal.h"

namespace fs = std::filesystem;

FuzzInstallation::FuzzInstallation() {
  // In memory where the system offers it: every run forces its files to the
  // disk, which a memory file system does at once.
  std::error_code ignored;
  std::string pattern =
      fs::is_directory("/dev/shm", ignored) ? "/dev/shm/korvane-fuzz-XXXXXX" : "/tmp/korvane-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  root_ = pattern;
  outer_ = root_ / "outer";
  install_ = outer_ / "install";
  std::mt19937_64 rng(1);
  BookGenOptions options;
  options.keyCount = 12;
  options.bucketCount = 7;
  pristine_.push_back({"book.bin", SingleBookFileBytes(*GenerateBook(rng, options))});
  options.keyCount = 2;
  pristine_.push_back({"data/div.bin", DividedBookFileBytes(GenerateSections(rng, options))});
  pristine_.push_back({"readme.txt", {'v', '1'}});
  fs::create_directories(outer_);
  if (!WriteWholeFile((root_ / "sentinel").string(), {'s'}) || !WriteWholeFile((outer_ / "sentinel").string(), {'s'})) {
    abort();
  }
}

FuzzInstallation::~FuzzInstallation() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FuzzInstallation::Reset() {
  std::error_code ignored;
  fs::remove_all(install_, ignored);
  fs::create_directories(install_ / "data");
  for (const auto& [name, bytes] : pristine_) WriteWholeFile((install_ / name).string(), bytes);
}

void FuzzInstallation::Check(int32_t result) const {
  for (const fs::path& dir : {root_, outer_}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "sentinel" && name != "package" && name != "outer" && name != "install") abort();
    }
    std::vector<uint8_t> sentinel;
    if (!ReadWholeFile((dir / "sentinel").string(), &sentinel) || sentinel != std::vector<uint8_t>{'s'}) abort();
  }
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(install_)) {
    if (HasReservedSuffix(entry.path().filename().string().c_str())) abort();
    if (entry.is_regular_file()) ++files;
  }
  if (result == 0) return;
  // A failed run: the generated files, byte for byte, and no other.
  if (files != pristine_.size()) abort();
  for (const auto& [name, bytes] : pristine_) {
    std::vector<uint8_t> now;
    if (!ReadWholeFile((install_ / name).string(), &now) || now != bytes) abort();
  }
}
