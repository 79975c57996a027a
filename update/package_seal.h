// What a package may carry after its compressed script: the seal. It holds
// the manifest (what the package updates: product, edition, the versions it
// updates from and to, and for every command a digest of what the command
// expects to read and of what it writes) and, where the publisher signed it,
// the signature over every byte of the file before the signature. A reader
// that knows only the script never looks past the compressed data, so a
// sealed package applies as any other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/sha256.h"
#include "update/package_key.h"

// "KVSEAL1" and a NUL.
extern const uint8_t kSealMagic[8];
// The seal's fixed bytes: magic and manifest size before the manifest, key id
// and signature size after it.
constexpr uint32_t kSealHeadSize = 12;
constexpr uint32_t kSealTailSize = kSha256Size + 4;
// No manifest is larger (66 bytes a command).
constexpr uint32_t kManifestMaxSize = 16u << 20;
// The manifest's texts: 1 to 63 bytes of printable ASCII, or none.
constexpr size_t kManifestTextSize = 64;
constexpr uint8_t kManifestFormat = 1;
constexpr uint32_t kCommandDigestsSize = 2 * (1 + kSha256Size);

struct PackageSeal {
  const uint8_t* manifest = nullptr;  // inside the package's bytes
  uint32_t manifestSize = 0;
  const uint8_t* keyId = nullptr;  // kSha256Size bytes; all zero: unsigned
  const uint8_t* signature = nullptr;
  uint32_t signatureSize = 0;  // 0: unsigned
  uint32_t signedSize = 0;     // the bytes of the file the signature covers, from its start
};

enum SealResult : int32_t {
  kSealFound = 0,
  kSealNone = 1,      // nothing after the compressed script: a package made before seals
  kSealDamaged = -1,  // bytes after the script that are no sound seal, or a header that lies
};

// Finds the seal of the package in `bytes` (`size` bytes: the whole file). A
// seal begins right after the compressed script and ends the file.
SealResult FindPackageSeal(const uint8_t* bytes, uint32_t size, PackageSeal* seal);

enum SignatureCheck : int32_t {
  kSignatureHolds = 0,
  kSignatureMissing = -1,   // no seal, or a seal without a signature
  kSignatureOtherKey = -2,  // signed, by another key
  kSignatureBroken = -3,    // this key's, but not of these bytes: changed since signed
  kSignatureNoHash = -4,    // the system's SHA-256 failed
};

// Whether `seal` (found in `bytes`) carries `key`'s signature of the bytes.
SignatureCheck CheckPackageSignature(const uint8_t* bytes, const PackageSeal& seal, const PublicKey& key);

enum DigestKind : uint8_t {
  kDigestAbsent = 0,  // no file: the command creates its target
  kDigestBytes = 1,   // SHA-256 of the file's bytes
  kDigestBook = 2,    // SHA-256 of a book's content (docs/formats.md)
};

struct FileDigest {
  DigestKind kind = kDigestAbsent;
  uint8_t sha256[kSha256Size] = {};
};

// What one command expects to read (the file it replaces or rebuilds, as the
// folder holds it before the run) and what its target holds after the run.
struct CommandDigests {
  FileDigest reads;
  FileDigest writes;
};

struct PackageManifest {
  char product[kManifestTextSize] = {};
  char edition[kManifestTextSize] = {};
  char fromVersion[kManifestTextSize] = {};
  char toVersion[kManifestTextSize] = {};
  uint32_t commandCount = 0;
  const uint8_t* commands = nullptr;  // commandCount records, inside the package's bytes
};

enum ManifestResult : int32_t {
  kManifestRead = 0,
  kManifestDamaged = -1,      // not as its format says
  kManifestNewerFormat = -2,  // a format this reader does not know
};

// Reads the manifest of `seal`.
ManifestResult ReadPackageManifest(const PackageSeal& seal, PackageManifest* manifest);

// The digests of command `index` (below commandCount).
CommandDigests CommandDigestsAt(const PackageManifest& manifest, uint32_t index);
