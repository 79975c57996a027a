// korvane-pack verify: a package's manifest and signature, and whether the
// signature is the publisher's.
#include <cstdio>
#include <string>
#include <vector>

#include "stream/heap_block.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dry_run.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/script_reader.h"
#include "tools/seal_text.h"
#include "tools/signing_key.h"
#include "update/update_package.h"
#include "update/update_result.h"

namespace {

constexpr const char* kVerifyUsage =
    "usage: korvane-pack verify [--key PUBLIC_KEY] PACKAGE...\n"
    "\n"
    "Reads each package's manifest and signature and says what they hold: the\n"
    "edition and the versions the package updates from and to, who signed it\n"
    "(the key's id), and for each command what it expects to find and what the\n"
    "file holds afterwards (digests; books by their content). With --key, says\n"
    "whether the package is signed with that key (PEM \"PUBLIC KEY\", as key new\n"
    "writes it) and unchanged since.\n"
    "\n"
    "The exit status is 1 when a package has no sound manifest, or, with --key,\n"
    "is not signed with that key or has changed since it was signed.\n";

// Names each command beside its digests.
class DigestLister : public ScriptVisitor {
 public:
  explicit DigestLister(const PackageManifest* manifest) : manifest_(manifest) {}
  void OnCommand(const ScriptCommandHead& head) override {
    printf("  %d. %-12s %s: ", static_cast<int>(head.index + 1), CommandKindName(head.kind),
           DisplayName(head.targetName).c_str());
    if (manifest_ == nullptr || static_cast<uint32_t>(head.index) >= manifest_->commandCount) {
      printf("no digests\n");
      return;
    }
    const CommandDigests digests = CommandDigestsAt(*manifest_, static_cast<uint32_t>(head.index));
    printf("finds %s, leaves %s\n", ShortDigest(digests.reads).c_str(), ShortDigest(digests.writes).c_str());
  }

 private:
  const PackageManifest* manifest_;
};

int Verify(const std::string& path, const PublicKey* key) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes) || bytes.size() >= 0x80000000u) {
    return CliError(DisplayName(path) + ": cannot be read");
  }
  HeapBlock script;
  uint32_t size = 0;
  UpdateReport report;
  if (ReadPackageScript(bytes.data(), static_cast<uint32_t>(bytes.size()), &script, &size, &report) != kUpdateOk) {
    return CliError(DisplayName(path) + ": " + DescribeUpdateFailureText(report));
  }
  ScriptVisitor counter;
  const ScriptWalk walk = WalkScript(script.get(), size, &counter);
  if (!walk.error.empty()) return CliError(DisplayName(path) + ": damaged package data: " + DescribeScriptError(walk));

  const SealReading seal = ReadSeal(bytes, walk.commands, key);
  printf("%s: ", DisplayName(path).c_str());
  if (seal.found == kSealFound && seal.isSigned) {
    printf("signed with key %s", ShortKeyId(seal.keyId).c_str());
    if (key != nullptr && seal.signature == kSignatureHolds) printf(", the given key's: the signature holds");
  } else {
    printf("unsigned");
  }
  printf("\n");
  const bool manifestRead = seal.manifestResult == kManifestRead;
  if (manifestRead) printf("  %s\n", ManifestLine(seal.manifest).c_str());
  fflush(stdout);
  if (!seal.problem.empty()) return CliError(DisplayName(path) + ": " + seal.problem);
  DigestLister lister(manifestRead ? &seal.manifest : nullptr);
  WalkScript(script.get(), size, &lister);
  return 0;
}

}  // namespace

int RunVerifyCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  std::string keyFile;
  std::vector<std::string> packages;
  while (!args.Done()) {
    bool missing = false;
    if (TakeHelp(args, kVerifyUsage)) return 0;
    if (args.TakeOption("--key", &keyFile, &missing)) {
      if (missing || keyFile.empty()) return CliError("verify: --key takes the publisher's public key file");
    } else if (args.Peek().size() > 1 && args.Peek()[0] == '-') {
      return CliError("verify: unexpected argument '" + DisplayName(args.Peek()) +
                      "' (see korvane-pack verify --help)");
    } else {
      packages.push_back(args.Take());
    }
  }
  if (packages.empty()) return CliError("verify: missing PACKAGE (see korvane-pack verify --help)");
  PublicKey key;
  if (!keyFile.empty()) {
    const std::string error = ReadPublicKeyFile(keyFile, &key);
    if (!error.empty()) return CliError("verify: " + error);
  }
  int status = 0;
  for (const std::string& package : packages) {
    if (Verify(package, keyFile.empty() ? nullptr : &key) != 0) status = 1;
  }
  return status;
}
