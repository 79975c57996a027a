// Whole packages applied to a small scratch installation. The first input byte
// chooses the form: 0, the rest is a package file as it stands; otherwise the
// rest is an update script, framed and compressed into a package here. After
// each input nothing outside the installation may have appeared or changed,
// none of the engine's own files (temporary, kept, journal) may remain, and a
// package that failed must have left the installation exactly as it was.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

namespace {

namespace fs = std::filesystem;

struct Sandbox {
  fs::path root;     // sandbox/: holds the package and a sentinel
  fs::path outer;    // sandbox/outer/: a folder between the two
  fs::path install;  // sandbox/outer/install/
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pristine;

  Sandbox() {
    char pattern[] = "/tmp/korvane-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    outer = root / "outer";
    install = outer / "install";
    std::mt19937_64 rng(1);
    BookGenOptions options;
    options.keyCount = 12;
    options.bucketCount = 7;
    pristine.push_back({"book.bin", SingleBookFileBytes(*GenerateBook(rng, options))});
    options.keyCount = 2;
    pristine.push_back({"data/div.bin", DividedBookFileBytes(GenerateSections(rng, options))});
    pristine.push_back({"readme.txt", {'v', '1'}});
    fs::create_directories(outer);
    if (!WriteWholeFile((root / "sentinel").string(), {'s'}) || !WriteWholeFile((outer / "sentinel").string(), {'s'})) {
      abort();
    }
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void Reset() {
    std::error_code ignored;
    fs::remove_all(install, ignored);
    fs::create_directories(install / "data");
    for (const auto& [name, bytes] : pristine) WriteWholeFile((install / name).string(), bytes);
  }
  // Only what the sandbox itself made may stand outside the installation.
  void Check(int32_t result) const {
    for (const fs::path& dir : {root, outer}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "sentinel" && name != "package" && name != "outer" && name != "install") abort();
      }
      std::vector<uint8_t> sentinel;
      if (!ReadWholeFile((dir / "sentinel").string(), &sentinel) || sentinel != std::vector<uint8_t>{'s'}) abort();
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
      if (HasReservedSuffix(entry.path().filename().string().c_str())) abort();
      if (entry.is_regular_file()) ++files;
    }
    if (result == kUpdateOk) return;
    // A failed package: the pristine files, byte for byte, and no other.
    if (files != pristine.size()) abort();
    for (const auto& [name, bytes] : pristine) {
      std::vector<uint8_t> now;
      if (!ReadWholeFile((install / name).string(), &now) || now != bytes) abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sandbox sandbox;
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<uint8_t> package;
  if (data[0] == 0) {
    package.assign(data + 1, data + size);
  } else {
    package = PackageBytes(std::vector<uint8_t>(data + 1, data + size));
  }
  sandbox.Reset();
  const std::string packagePath = (sandbox.root / "package").string();
  if (!WriteWholeFile(packagePath, package)) abort();
  UpdateReport report;
  const int32_t result = ApplyUpdatePackage(packagePath.c_str(), sandbox.install.string().c_str(), &report, nullptr);
  // A rollback fails only when a file is held or the disk fails, which the
  // sandbox never does.
  if (result != kUpdateOk && report.folderState != kFolderAsBefore) abort();
  sandbox.Check(result);
  return 0;
}
