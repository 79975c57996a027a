// The small installation that the fuzz targets apply packages and scripts to:
// a single book (book.bin), a divided book (data/div.bin) and a text file
// (readme.txt), the names that the seeds use, in sandbox/outer/install, with
// sentinel files in the two folders around it. The process works inside the
// sandbox (its current folder), which it removes at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_expect.h"
#include "tools/book_gen.h"

// The installation's books: small, so that each run takes little time. The
// seed generator makes its scripts for the same books.
inline SampleInstallationOptions FuzzSampleOptions() {
  SampleInstallationOptions options;
  options.singleKeys = 12;
  options.singleBuckets = 7;
  options.sectionKeys = 2;
  options.sectionBuckets = 7;
  return options;
}

class FuzzInstallation {
 public:
  FuzzInstallation();
  ~FuzzInstallation();

  // Puts the installation back as generated.
  void Reset();

  // Aborts, saying why, unless only the sandbox's own files stand outside
  // the installation, none of the engine's own files (temporary, kept,
  // journal) remains in it, and, after a run that failed (`result` not 0), it
  // holds exactly the generated files and the next run of a good package
  // applies (a failed run never locks the folder).
  void Check(int32_t result) const;

  std::string root() const { return root_.string(); }
  std::string install() const { return install_.string(); }

 private:
  std::filesystem::path made_;  // the sandbox, by its full path
  std::filesystem::path root_, outer_, install_;
  Files pristine_;
};
