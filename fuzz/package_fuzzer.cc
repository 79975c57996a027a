// Whole packages applied to a small scratch installation. The first input byte
// chooses the form: 0, the rest is a package file as it stands; otherwise the
// rest is an update script, framed and compressed into a package here. After
// each input nothing outside the installation may have appeared or changed,
// none of the engine's own files (temporary, kept, journal) may remain, and a
// package that failed must have left the installation exactly as it was.
// And the dry run, asked first, must have said of every command that the run
// reached what that command found there.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_installation.h"
#include "fuzz/run_verdicts.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzInstallation sandbox;
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<uint8_t> package;
  if (data[0] == 0) {
    package.assign(data + 1, data + size);
  } else {
    package = PackageBytes(std::vector<uint8_t>(data + 1, data + size));
  }
  sandbox.Reset();
  const std::string packagePath = sandbox.root() + "/package";
  FuzzExpect(WriteWholeFile(packagePath, package), "the package cannot be written");
  const std::map<int32_t, Found> said = DryRunVerdicts(packagePath, sandbox.install());
  static RunVerdicts met;
  UpdateReport report;
  UpdateOptions options;
  options.threads = 1;  // the same path through the code for the same input
  if (met.Begin(packagePath, sandbox.install())) met.Attach(&options);
  const int32_t result = ApplyUpdatePackage(packagePath.c_str(), sandbox.install().c_str(), &report, &options);
  for (const auto& [index, found] : met.found()) {
    const auto saying = said.find(index);
    FuzzExpect(saying == said.end() || saying->second == found, "the dry run says otherwise than the run finds");
  }
  // A rollback fails only when a file is held or the disk fails, which the
  // sandbox never does.
  FuzzExpect(result == kUpdateOk || report.folderState == kFolderAsBefore, "a failed run was not undone");
  sandbox.Check(result);
  return 0;
}
