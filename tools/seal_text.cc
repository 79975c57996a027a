/*
 * Reads a package's seal into one record whose problem text is empty when all checks passed, and
 * words digests and manifests for messages. The checks run from finding the seal through its
 * signature and manifest to the command count. The first failure sets the problem, and nothing
 * after it is checked.
 */
#include "tools/seal_text.h"

#include <cstring>

#include "tools/host.h"
#include "tools/signing_key.h"

namespace {

std::string SignatureProblem(SignatureCheck check) {
  switch (check) {
    case kSignatureHolds:
      return "";
    case kSignatureMissing:
      return "not signed";
    case kSignatureOtherKey:
      return "signed with another key";
    case kSignatureBroken:
      return "changed since it was signed: the signature does not hold";
    default:
      return "the system's SHA-256 failed";
  }
}

}  // namespace

SealReading ReadSeal(const uint8_t* bytes, uint32_t size, int32_t scriptCommands, const PublicKey* key) {
  SealReading reading;
  PackageSeal seal;
  reading.found = FindPackageSeal(bytes, size, &seal);
  if (reading.found == kSealNone) {
    reading.problem = "no manifest (a package made before manifests)";
    return reading;
  }
  if (reading.found != kSealFound) {
    reading.problem = "the bytes after the compressed script are no sound manifest and signature";
    return reading;
  }
  // Filled in before the signature check, so a caller can name the signing key even when the check
  // fails.
  reading.isSigned = seal.signatureSize != 0;
  memcpy(reading.keyId, seal.keyId, kSha256Size);
  // Without a key, the signature field keeps its default of "missing" even for a signed seal;
  // isSigned tells the two apart.
  if (key != nullptr) {
    reading.signature = CheckPackageSignature(bytes, seal, *key);
    reading.problem = SignatureProblem(reading.signature);
    // Leaves the manifest unread, with manifestResult still at its default of damaged.
    if (!reading.problem.empty()) return reading;
  }
  reading.manifestResult = ReadPackageManifest(seal, &reading.manifest);
  if (reading.manifestResult == kManifestNewerFormat) {
    reading.problem = "a manifest of a newer format than this korvane-pack reads";
  } else if (reading.manifestResult != kManifestRead) {
    reading.problem = "a damaged manifest";
  } else if (reading.manifest.commandCount != static_cast<uint32_t>(scriptCommands)) {
    reading.problem = "the manifest names " + std::to_string(reading.manifest.commandCount) +
                      " commands, the script holds " + std::to_string(scriptCommands);
  }
  return reading;
}

std::string ShortDigest(const FileDigest& digest) {
  if (digest.kind == kDigestAbsent) return "nothing";
  char hex[2 * kSha256Size + 1];
  Sha256Hex(digest.sha256, hex);
  // The 16 digits show the first 8 bytes of the digest: enough to recognise it, not to prove two
  // files equal.
  return std::string(digest.kind == kDigestBook ? "book " : "file ") + std::string(hex, 16);
}

std::string ManifestLine(const PackageManifest& manifest) {
  std::string line = manifest.product;
  line += manifest.edition[0] != '\0' ? std::string(", edition ") + manifest.edition : ", any edition";
  // One known version is enough to show the pair: an empty "from" with 1.01 gives "? -> 1.01".
  if (manifest.fromVersion[0] != '\0' || manifest.toVersion[0] != '\0') {
    line += std::string(", ") + (manifest.fromVersion[0] != '\0' ? manifest.fromVersion : "?") + " -> " +
            (manifest.toVersion[0] != '\0' ? manifest.toVersion : "?");
  }
  line += ", " + std::to_string(manifest.commandCount) + " command" + (manifest.commandCount == 1 ? "" : "s");
  return line;
}
