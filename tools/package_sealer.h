// Seals a package: appends its manifest and, with the publisher's key, the
// signature of every byte before it (the layout is update/package_seal.h's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/signing_key.h"
#include "update/package_seal.h"

struct ManifestFields {
  std::string product = "Korvane";
  std::string edition, fromVersion, toVersion;  // may be empty: not given
  std::vector<CommandDigests> commands;         // one per command of the script, in order
};

// "" when `text` can stand in a manifest (up to 63 bytes of printable ASCII),
// else why not.
std::string ManifestTextProblem(const std::string& text);

// The manifest's bytes.
std::vector<uint8_t> EncodeManifest(const ManifestFields& fields);

// Appends the seal to `package` (a package without one): the manifest, and
// `key`'s signature where `key` is not null. "" or why not.
std::string SealPackage(const ManifestFields& fields, const SigningKey* key, std::vector<uint8_t>* package);
