#include "fuzz/fuzz_installation.h"

#include <cstdio>
#include <cstdlib>

#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/name_rules.h"
#include "update/update_script.h"

namespace fs = std::filesystem;

FuzzInstallation::FuzzInstallation() {
  // In memory where the system offers it: every run forces its files to the
  // disk, which a memory file system does at once.
  std::error_code ignored;
  std::string pattern =
      fs::is_directory("/dev/shm", ignored) ? "/dev/shm/korvane-fuzz-XXXXXX" : "/tmp/korvane-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  // Worked in by relative paths: the engine's comparisons then see the same
  // bytes in every run, which the fuzzer's dictionary of compared values takes
  // in, and a run with the same seed finds the same.
  made_ = pattern;
  fs::current_path(made_);
  root_ = ".";
  outer_ = "outer";
  install_ = outer_ / "install";
  pristine_ = GenerateSampleInstallation(FuzzSampleOptions()).oldFiles;
  fs::create_directories(outer_);
  if (!WriteWholeFile((root_ / "sentinel").string(), {'s'}) || !WriteWholeFile((outer_ / "sentinel").string(), {'s'})) {
    abort();
  }
}

FuzzInstallation::~FuzzInstallation() {
  std::error_code ignored;
  fs::current_path(made_.parent_path(), ignored);
  fs::remove_all(made_, ignored);
}

void FuzzInstallation::Reset() {
  std::error_code ignored;
  fs::remove_all(install_, ignored);
  for (const auto& [name, bytes] : pristine_) WriteFileMakingFolders((install_ / name).string(), bytes);
}

void FuzzInstallation::Check(int32_t result) const {
  for (const fs::path& dir : {root_, outer_}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      FuzzExpect(name == "sentinel" || name == "package" || name == "outer" || name == "install",
                 "a file appeared outside the installation");
    }
    std::vector<uint8_t> sentinel;
    FuzzExpect(ReadWholeFile((dir / "sentinel").string(), &sentinel) && sentinel == std::vector<uint8_t>{'s'},
               "a file outside the installation changed");
  }
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(install_)) {
    FuzzExpect(!HasReservedSuffix(entry.path().filename().string().c_str()),
               "one of the engine's own files stayed in the installation");
    if (entry.is_regular_file()) ++files;
  }
  if (result == 0) return;
  // A failed run: the generated files, byte for byte, and no other.
  FuzzExpect(files == pristine_.size(), "a failed run left files that were not there before");
  for (const auto& [name, bytes] : pristine_) {
    std::vector<uint8_t> now;
    FuzzExpect(ReadWholeFile((install_ / name).string(), &now) && now == bytes,
               "a failed run left a file changed or missing");
  }
  // And the folder takes the next package.
  static const std::vector<uint8_t> good = [] {
    ScriptWriter writer;
    writer.RawFile("readme.v0", "readme.txt", {'v', '2'});
    return writer.bytes();
  }();
  UpdateOptions options;
  options.threads = 1;
  FuzzExpect(ApplyUpdateScript(good.data(), static_cast<uint32_t>(good.size()), install_.string().c_str(), nullptr,
                               &options) == kUpdateOk,
             "a good package does not apply after a failed run");
}
