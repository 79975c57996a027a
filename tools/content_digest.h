// The digests a package's manifest gives installed files: a book by its
// content, which stays the same whichever compressor wrote it, anything else
// by its bytes.
#pragma once

#include <filesystem>
#include <string>

#include "update/package_seal.h"

// The digest of the file at `path`: kDigestBook for a file with either book
// magic, kDigestBytes otherwise, kDigestAbsent where nothing stands. "" or
// what is wrong (a book that does not read, a file that does not open).
std::string DigestInstalledFile(const std::filesystem::path& path, FileDigest* digest);
