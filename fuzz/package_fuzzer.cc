// Whole packages applied to a small scratch installation. The first input byte
// chooses the form: 0, the rest is a package file as it stands; otherwise the
// rest is an update script, framed and compressed into a package here. After
// each input nothing outside the installation may have appeared or changed,
// and no temporary file may remain.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/book_gen.h"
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
  void Check() const {
    for (const fs::path& dir : {root, outer}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "sentinel" && name != "package" && name != "outer" && name != "install") abort();
      }
      std::vector<uint8_t> sentinel;
      if (!ReadWholeFile((dir / "sentinel").string(), &sentinel) || sentinel != std::vector<uint8_t>{'s'}) abort();
    }
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
      const std::string name = entry.path().filename().string();
      constexpr size_t kSuffix = sizeof kTemporarySuffix - 1;
      if (name.size() >= kSuffix && name.compare(name.size() - kSuffix, kSuffix, kTemporarySuffix) == 0) abort();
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
  ApplyUpdatePackage(packagePath.c_str(), sandbox.install.string().c_str(), &report, nullptr);
  sandbox.Check();
  return 0;
}
