// Whether a caller may apply a package at all: the publisher's signature
// over every byte, and the edition its manifest names (package_seal.h).
#pragma once

#include <cstdint>

#include "update/package_key.h"
#include "update/update_result.h"

// Checks the package's `size` bytes before anything else is done with them:
// with `key` (may be null), the package must carry that key's signature of
// every byte before it; with `edition` (may be null or empty), a manifest
// that names an edition must name that one. Without either, every package
// passes, sealed or not. kUpdateOk, or kUpdatePackageRefused with the
// report's detail saying why.
UpdateResult CheckPackageTrust(const uint8_t* package, uint32_t size, const PublicKey* key, const char* edition,
                               UpdateReport* report);
