// korvane-pack verify: a package's manifest and signature, and whether the
// signature is the publisher's.
#include <cstdio>
#include <string>
#include <vector>

#include "stream/heap_block.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dry_run.h"
#include "tools/host.h"
#include "tools/script_reader.h"
#include "tools/seal_text.h"
#include "tools/signing_key.h"
#include "update/update_package.h"
#include "update/update_result.h"

namespace {

// Checks the manifest and signature of each package, optionally against one public key, and prints
// what they state. RunVerifyCommand collects all packages and loads the key before the first
// check. Verify then unpacks the script and walks it with DigestLister, which stores the command
// names without printing them. ReadSeal compares the seal with the number of commands from that
// walk, and only when it reports no problem are the names printed beside their digests.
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

// Notes each command as the script walk meets it, and prints it beside its
// digests once the manifest is known to agree with the script.
class DigestLister : public ScriptVisitor {
 public:
  // Keeps finished text instead of the command head. The number counts from one, as in the output
  // of inspect.
  void OnCommand(const ScriptCommandHead& head) override {
    // The buffer holds only the number and the kind, and snprintf cuts off what does not fit. The
    // target name can have any length, so it is appended to the string outside the buffer.
    char line[64];
    snprintf(line, sizeof line, "  %d. %-12s ", static_cast<int>(head.index + 1), CommandKindName(head.kind));
    heads_.push_back(line + DisplayName(head.targetName));
  }
  // `manifest` names as many commands as the script holds.
  void Print(const PackageManifest& manifest) const {
    // The index links the two sides: entry i of the stored names belongs to digest pair i of the
    // manifest. Both therefore have to be in script order.
    for (uint32_t i = 0; i < heads_.size(); ++i) {
      const CommandDigests digests = CommandDigestsAt(manifest, i);
      printf("%s: finds %s, leaves %s\n", heads_[i].c_str(), ShortDigest(digests.reads).c_str(),
             ShortDigest(digests.writes).c_str());
    }
  }

 private:
  std::vector<std::string> heads_;
};

// Returns 0 only when the package can be read, its script is sound and the seal shows no problem.
// A null key leaves out the comparison with a publisher's key, not the reading of the seal.
int Verify(const std::string& path, const PublicKey* key) {
  // Read once, as the updater reads it: the script and the seal come from
  // the same bytes.
  HeapBlock bytes;
  uint32_t fileSize = 0;
  HeapBlock script;
  uint32_t size = 0;
  UpdateReport report;
  // The || runs the second call only if the first succeeded, so the script is never unpacked from
  // a buffer that was not filled. Both use the same report, which then describes the step that
  // failed.
  if (ReadUpdatePackageFile(path.c_str(), &bytes, &fileSize, &report) != kUpdateOk ||
      ReadPackageScript(bytes.get(), fileSize, &script, &size, &report) != kUpdateOk) {
    return CliError(DisplayName(path) + ": " + DescribeUpdateFailureText(report));
  }
  DigestLister lister;
  // The walk comes before the seal because it supplies the command count that ReadSeal takes. It
  // also fills the lister, which prints nothing yet.
  const ScriptWalk walk = WalkScript(script.get(), size, &lister);
  if (!walk.error.empty()) return CliError(DisplayName(path) + ": damaged package data: " + DescribeScriptError(walk));

  const SealReading seal = ReadSeal(bytes.get(), fileSize, walk.commands, key);
  printf("%s: ", DisplayName(path).c_str());
  if (seal.isSigned) {
    printf("signed with key %s", ShortKeyId(seal.keyId).c_str());
    // The extra words need both a given key and a signature that holds. In other cases the line
    // shows just the id of the signer.
    if (key != nullptr && seal.signature == kSignatureHolds) printf(", the given key's: the signature holds");
  } else {
    printf("unsigned");
  }
  printf("\n");
  const bool manifestRead = seal.manifestResult == kManifestRead;
  // The manifest line is printed even if the seal has a problem, as long as the manifest could be
  // read, so the user sees what the package claims before the error follows.
  if (manifestRead) printf("  %s\n", ManifestLine(seal.manifest).c_str());
  fflush(stdout);
  // This return has to stay ahead of Print, which looks up one digest pair for each command and
  // needs a manifest that agrees with the script.
  if (!seal.problem.empty()) return CliError(DisplayName(path) + ": " + seal.problem);
  lister.Print(seal.manifest);
  return 0;
}

}  // namespace

// Packages are collected first and checked later, so --key applies to all of them wherever it
// stands on the command line. An unknown option ends the run before any package is opened.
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
      // A lone dash also arrives here and counts as a package name, because the option test asks
      // for more than one character.
      packages.push_back(args.Take());
    }
  }
  if (packages.empty()) return CliError("verify: missing PACKAGE (see korvane-pack verify --help)");
  PublicKey key;
  // The key is read once for all packages, and an unusable key file ends the run before any result
  // is printed.
  if (!keyFile.empty()) {
    const std::string error = ReadPublicKeyFile(keyFile, &key);
    if (!error.empty()) return CliError("verify: " + error);
  }
  int status = 0;
  for (const std::string& package : packages) {
    // One failure sets the status to 1 for the whole run, but the loop goes on, so each package
    // gets its own result.
    if (Verify(package, keyFile.empty() ? nullptr : &key) != 0) status = 1;
  }
  return status;
}
