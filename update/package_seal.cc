/*
 * Locates the seal behind a package's compressed script, checks its signature and reads its
 * manifest. FindPackageSeal comes first and fills a PackageSeal, which the signature check and the
 * manifest reader then take independently of each other: reading a manifest says nothing about who
 * signed it. Seal and manifest hold pointers into the package's bytes, which must outlive them.
 * Command records stay in place there and are decoded one at a time on request.
 */
#include "update/package_seal.h"

#include <cstring>

const uint8_t kSealMagic[8] = {'K', 'V', 'S', 'E', 'A', 'L', '1', 0};

namespace {

// Little-endian, byte by byte, so p needs no alignment: 0C 01 00 00 is 268.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool AllZero(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Reads one of the manifest's texts (a length byte, then the bytes) into
// `text`; false when it runs past the end or holds anything but printable
// ASCII.
bool ReadText(const uint8_t** at, const uint8_t* end, char (&text)[kManifestTextSize]) {
  if (*at >= end) return false;
  const size_t length = **at;
  ++*at;
  // A length of 64 or more would leave no room for the closing NUL. The rest is compared as a
  // difference, so no pointer is formed past the end.
  if (length >= kManifestTextSize || length > static_cast<size_t>(end - *at)) return false;
  for (size_t i = 0; i < length; ++i) {
    if ((*at)[i] < 0x20 || (*at)[i] > 0x7E) return false;
  }
  memcpy(text, *at, length);
  text[length] = '\0';
  *at += length;
  return true;
}

// Casts the kind unchecked; KnownDigest must have passed the record before.
FileDigest ReadDigest(const uint8_t* p) {
  FileDigest digest;
  digest.kind = static_cast<DigestKind>(p[0]);
  memcpy(digest.sha256, p + 1, kSha256Size);
  return digest;
}

// An absent file must have an all-zero digest, so that absence has a single form.
bool KnownDigest(const uint8_t* p, bool mayBeAbsent) {
  const uint8_t kind = p[0];
  if (kind == kDigestAbsent) return mayBeAbsent && AllZero(p + 1, kSha256Size);
  return kind == kDigestBytes || kind == kDigestBook;
}

}  // namespace

SealResult FindPackageSeal(const uint8_t* bytes, uint32_t size, PackageSeal* seal) {
  *seal = PackageSeal();
  if (size < 8) return kSealDamaged;
  const uint32_t compressed = ReadU32(bytes);
  // size is at least 8 here, so the subtraction cannot wrap, and start below cannot exceed size.
  if (compressed > size - 8) return kSealDamaged;
  const uint32_t start = 8 + compressed;
  if (start == size) return kSealNone;
  const uint32_t rest = size - start;
  const uint8_t* at = bytes + start;
  if (rest < kSealHeadSize + kSealTailSize || memcmp(at, kSealMagic, sizeof kSealMagic) != 0) return kSealDamaged;
  const uint32_t manifestSize = ReadU32(at + 8);
  // rest holds at least the head and tail by now, so this subtraction cannot wrap either.
  if (manifestSize > kManifestMaxSize || manifestSize > rest - kSealHeadSize - kSealTailSize) return kSealDamaged;
  const uint8_t* tail = at + kSealHeadSize + manifestSize;
  const uint32_t signatureSize = ReadU32(tail + kSha256Size);
  // The signed part runs through the key id and the signature's size. With 1000 compressed bytes
  // and a 75-byte manifest it is 8 + 1000 + 12 + 75 + 36 = 1131; a 256-byte signature then makes a
  // file of 1387.
  const uint32_t signedSize = start + kSealHeadSize + manifestSize + kSealTailSize;
  // The seal ends the file: a byte more or less is no seal.
  if (signatureSize != size - signedSize) return kSealDamaged;
  // An unsigned seal has no key and no signature; a signed one a signature
  // as long as a key's modulus.
  const bool keyless = AllZero(tail, kSha256Size);
  const bool signatureFits = keyless ? signatureSize == 0
                                     : signatureSize >= static_cast<uint32_t>(kKeyMinBytes) &&
                                           signatureSize <= static_cast<uint32_t>(kKeyMaxBytes);
  if (!signatureFits) return kSealDamaged;
  // Filled only once every check has passed. After any other result the seal stays empty, which
  // the functions below report as a missing signature or a damaged manifest.
  seal->manifest = at + kSealHeadSize;
  seal->manifestSize = manifestSize;
  seal->keyId = tail;
  seal->signature = signatureSize != 0 ? bytes + signedSize : nullptr;
  seal->signatureSize = signatureSize;
  seal->signedSize = signedSize;
  return kSealFound;
}

SignatureCheck CheckPackageSignature(const uint8_t* bytes, const PackageSeal& seal, const PublicKey& key) {
  if (seal.signatureSize == 0) return kSignatureMissing;
  // Compared before hashing, so a package signed with another key is told apart from one whose
  // bytes have changed.
  if (memcmp(seal.keyId, key.id, kSha256Size) != 0) return kSignatureOtherKey;
  uint8_t digest[kSha256Size];
  if (!HashSha256(bytes, seal.signedSize, digest)) return kSignatureNoHash;
  if (!VerifySignature(key, digest, seal.signature, seal.signatureSize)) return kSignatureBroken;
  return kSignatureHolds;
}

ManifestResult ReadPackageManifest(const PackageSeal& seal, PackageManifest* manifest) {
  *manifest = PackageManifest();
  const uint8_t* at = seal.manifest;
  const uint8_t* end = seal.manifest + seal.manifestSize;
  if (seal.manifest == nullptr || at == end) return kManifestDamaged;
  // The format byte is judged before anything else, as the layout behind it is known for this
  // format only.
  if (*at != kManifestFormat) return *at > kManifestFormat ? kManifestNewerFormat : kManifestDamaged;
  ++at;
  if (!ReadText(&at, end, manifest->product) || !ReadText(&at, end, manifest->edition) ||
      !ReadText(&at, end, manifest->fromVersion) || !ReadText(&at, end, manifest->toVersion)) {
    return kManifestDamaged;
  }
  if (end - at < 4) return kManifestDamaged;
  const uint32_t count = ReadU32(at);
  at += 4;
  // Multiplied in 64 bits: in 32 bits a count of 65075263 times 66 would wrap to 62 and match 62
  // remaining bytes.
  if (static_cast<uint64_t>(count) * kCommandDigestsSize != static_cast<uint64_t>(end - at)) return kManifestDamaged;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = at + static_cast<size_t>(i) * kCommandDigestsSize;
    // Only what a command reads may be absent; what it writes must have a digest. Checking every
    // record here lets CommandDigestsAt decode without a failure result.
    if (!KnownDigest(record, true) || !KnownDigest(record + 1 + kSha256Size, false)) return kManifestDamaged;
  }
  manifest->commandCount = count;
  manifest->commands = at;
  return kManifestRead;
}

// The index is not checked. Index 2 starts at byte 132 of the records.
CommandDigests CommandDigestsAt(const PackageManifest& manifest, uint32_t index) {
  const uint8_t* record = manifest.commands + static_cast<size_t>(index) * kCommandDigestsSize;
  CommandDigests digests;
  digests.reads = ReadDigest(record);
  digests.writes = ReadDigest(record + 1 + kSha256Size);
  return digests;
}
