// What korvane-pack says of a package's seal (update/package_seal.h): its
// manifest, its signature, and whether they agree with the package's script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/package_key.h"
#include "update/package_seal.h"

struct SealReading {
  SealResult found = kSealNone;
  ManifestResult manifestResult = kManifestDamaged;
  PackageManifest manifest;  // points into the bytes read
  bool isSigned = false;
  uint8_t keyId[kSha256Size] = {};
  SignatureCheck signature = kSignatureMissing;  // with a key only
  std::string problem;                           // "" when the seal is sound (and, with a key, signed by it)
};

// Reads the seal of the package whose `size` bytes are `bytes` (the same
// reading as its script's) and whose script holds `scriptCommands` commands,
// and checks its signature against `key` (may be null: only the seal's
// soundness is checked). The manifest points into `bytes`.
SealReading ReadSeal(const uint8_t* bytes, uint32_t size, int32_t scriptCommands, const PublicKey* key);

// "book 1a2b3c4d5e6f7a8b", "file ...", "nothing": a digest as messages show it.
std::string ShortDigest(const FileDigest& digest);

// One line on the manifest: "Korvane, edition A, 1.00 -> 1.01, 3 commands".
std::string ManifestLine(const PackageManifest& manifest);
