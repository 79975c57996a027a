// Package seals: whatever FindPackageSeal takes for a seal lies inside the
// file and ends it, and a manifest that reads writes back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_expect.h"
#include "tools/package_sealer.h"
#include "update/package_seal.h"

// Feeds one input through the seal finder, the manifest reader and the encoder in turn; an input
// that a stage turns down ends the run with 0, so later checks see only accepted ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The finder takes a 32-bit size: a larger input would be cut by the cast and checked against
  // the wrong end.
  if (size > UINT32_MAX) return 0;
  PackageSeal seal;
  if (FindPackageSeal(data, static_cast<uint32_t>(size), &seal) != kSealFound) return 0;
  FuzzExpect(seal.manifest >= data && seal.manifestSize <= size - (seal.manifest - data),
             "a seal's manifest lies outside the file");
  // Widened before adding, so that where size_t has 64 bits two large 32-bit sizes cannot wrap
  // around to a matching sum.
  FuzzExpect(static_cast<size_t>(seal.signedSize) + seal.signatureSize == size, "a seal does not end the file");
  FuzzExpect(seal.keyId + kSha256Size + 4 == data + seal.signedSize, "a seal's key id is not where it is signed");
  PackageManifest manifest;
  if (ReadPackageManifest(seal, &manifest) != kManifestRead) return 0;
  ManifestFields fields;
  fields.product = manifest.product;
  fields.edition = manifest.edition;
  fields.fromVersion = manifest.fromVersion;
  fields.toVersion = manifest.toVersion;
  for (uint32_t i = 0; i < manifest.commandCount; ++i) fields.commands.push_back(CommandDigestsAt(manifest, i));
  const std::vector<uint8_t> again = EncodeManifest(fields);
  // Sizes first: memcmp then reads no further than either buffer holds.
  FuzzExpect(again.size() == seal.manifestSize && memcmp(again.data(), seal.manifest, again.size()) == 0,
             "a manifest that reads does not write back to its own bytes");
  return 0;
}
