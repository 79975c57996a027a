/*
 * Appends a seal to a finished package: a magic, the length and bytes of a manifest, a key id, a
 * signature length and, when a key is given, the signature. The manifest is encoded first from
 * checked texts and the digests of each command. Everything is put together on a copy that
 * replaces the caller's package only at the end.
 */
#include "tools/package_sealer.h"

#include "tools/host.h"

namespace {

// Lowest byte first, whatever the machine: 0x1234 becomes 34 12 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One length byte, then the text without a NUL. The length must fit in that byte, which
// ManifestTextProblem ensures for the texts SealPackage encodes.
void PutText(std::vector<uint8_t>* out, const std::string& text) {
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

void PutDigest(std::vector<uint8_t>* out, const FileDigest& digest) {
  out->push_back(digest.kind);
  out->insert(out->end(), digest.sha256, digest.sha256 + kSha256Size);
}

}  // namespace

std::string ManifestTextProblem(const std::string& text) {
  if (text.size() >= kManifestTextSize) return "longer than " + std::to_string(kManifestTextSize - 1) + " bytes";
  for (const char c : text) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either below 0x20 as
    // negative numbers or above 0x7E.
    if (c < 0x20 || c > 0x7E) return "not printable ASCII";
  }
  return "";
}

// Does not check the texts itself. With four empty texts and one command it gives 75 bytes: 1 for
// the format, 4 for the text lengths, 4 for the command count and twice 33 for the digests.
std::vector<uint8_t> EncodeManifest(const ManifestFields& fields) {
  std::vector<uint8_t> out;
  out.push_back(kManifestFormat);
  for (const std::string* text : {&fields.product, &fields.edition, &fields.fromVersion, &fields.toVersion}) {
    PutText(&out, *text);
  }
  PutU32(&out, static_cast<uint32_t>(fields.commands.size()));
  for (const CommandDigests& command : fields.commands) {
    PutDigest(&out, command.reads);
    PutDigest(&out, command.writes);
  }
  return out;
}

std::string SealPackage(const ManifestFields& fields, const SigningKey* key, std::vector<uint8_t>* package) {
  for (const std::string* text : {&fields.product, &fields.edition, &fields.fromVersion, &fields.toVersion}) {
    const std::string problem = ManifestTextProblem(*text);
    if (!problem.empty()) return "'" + DisplayName(*text) + "': " + problem;
  }
  const std::vector<uint8_t> manifest = EncodeManifest(fields);
  if (manifest.size() > kManifestMaxSize) return "too many commands for a manifest";
  // Made on a copy, so that a failure leaves the package as it was.
  std::vector<uint8_t> sealed = *package;
  sealed.insert(sealed.end(), kSealMagic, kSealMagic + sizeof kSealMagic);
  PutU32(&sealed, static_cast<uint32_t>(manifest.size()));
  sealed.insert(sealed.end(), manifest.begin(), manifest.end());
  if (key == nullptr) {
    // Without a key the same fields follow, with a zero id and a signature length of 0, so the
    // layout up to that point does not depend on signing.
    sealed.insert(sealed.end(), kSha256Size, 0);
    PutU32(&sealed, 0);
  } else {
    PublicKey publicKey;
    if (PublicKeyOf(*key, &publicKey) != kKeyOk) return "a key that cannot sign packages (2048 to 4096 bits)";
    uint8_t digest[kSha256Size];
    sealed.insert(sealed.end(), publicKey.id, publicKey.id + kSha256Size);
    // The signature's length goes in before hashing, so the signature covers it along with the key
    // id. It is therefore taken from the modulus, before the signature exists.
    PutU32(&sealed, static_cast<uint32_t>(key->modulus.size()));
    if (!HashSha256(sealed.data(), sealed.size(), digest)) return "the system's SHA-256 failed";
    std::vector<uint8_t> signature;
    const std::string error = SignDigest(*key, digest, &signature);
    if (!error.empty()) return error;
    // The length already written and signed must be true, or a reader would look for the
    // signature's end in the wrong place.
    if (signature.size() != key->modulus.size()) return "the signature is not as long as the key's modulus";
    sealed.insert(sealed.end(), signature.begin(), signature.end());
  }
  package->swap(sealed);
  return "";
}
