// Reading and applying update packages: the one entry that both the
// command-line tool and the Windows updater use.
//
// A package is: compressed size u32, raw size u32, then zlib data of the update
// script (the framing of a book block). Bytes after the data are not used.
//
// A package file is read once, whole, through one handle (package_file.h);
// its checks, its script and what UpdateOptions::onPackage is handed (every
// byte of the file, so that the support log's size and SHA-256 are the
// file's) all come from that reading.
#pragma once

#include <cstdint>

#include "stream/heap_block.h"
#include "update/update_result.h"
#include "update/update_script.h"

// Reads the package file at `packagePath` (Shift-JIS bytes, as every path of
// the engine) and uncompresses its script into `*script` (`*size` bytes).
// kUpdateOk, kUpdatePackageMissing, kUpdatePackageDamaged or
// kUpdateOutOfMemory; the report says more on failure. Sizes are checked
// against the file before anything is allocated for them.
UpdateResult ReadUpdatePackage(const char* packagePath, HeapBlock* script, uint32_t* size, UpdateReport* report);

// The package file's bytes (ReadPackageFile) into `*bytes` (`*size` bytes),
// with the failure as ReadUpdatePackage reports it: kUpdatePackageMissing
// (a folder, or a file that does not open or cannot be read),
// kUpdatePackageDamaged (2 GiB or more) or kUpdateOutOfMemory.
UpdateResult ReadUpdatePackageFile(const char* packagePath, HeapBlock* bytes, uint32_t* size, UpdateReport* report);

// Uncompresses the script of the package whose `packageSize` bytes are
// `package` (the caller's; only read) into `*script` (`*size` bytes).
// kUpdateOk, kUpdatePackageDamaged or kUpdateOutOfMemory, as
// ReadUpdatePackage.
UpdateResult ReadPackageScript(const uint8_t* package, uint32_t packageSize, HeapBlock* script, uint32_t* size,
                               UpdateReport* report);

// Reads the package and applies its script to the installation folder
// `installDir` (null or empty: the current folder). Returns the script's
// result, or the package's when it cannot be read; 0 is success. `report` and
// `options` may be null. `options`' onPackage is handed the package's bytes
// as they were read, or null where the file could not be read, before they
// are checked.
UpdateResult ApplyUpdatePackage(const char* packagePath, const char* installDir, UpdateReport* report,
                                const UpdateOptions* options);
