// A package file's bytes, read once through one handle: every check of the
// package, its script and the support log's size and SHA-256 come from this
// one reading, so that nothing can put other bytes under the name between a
// check and its use.
#pragma once

#include <cstdint>

#include "stream/file_error.h"
#include "stream/heap_block.h"

enum PackageFileResult : int32_t {
  kPackageFileRead = 0,
  kPackageFileDoesNotOpen = -1,  // or no plain file, or a read failed: see the error
  kPackageFileIsFolder = -2,
  kPackageFileTooLarge = -3,  // 2 GiB or more: no package is that large
  kPackageFileOutOfMemory = -4,
};

// Reads the whole file at `path` (the engine's Shift-JIS bytes) into `*bytes`
// (`*size` bytes; a block of at least one byte even for an empty file).
// Windows: opened shared for reading only, so that no other program writes,
// renames or deletes it while it is read; POSIX: a plain read-only open.
// kPackageFileDoesNotOpen fills `error` (may be null): the system's code,
// ENXIO for a file that is no plain file (a FIFO, a device).
PackageFileResult ReadPackageFile(const char* path, HeapBlock* bytes, uint32_t* size, FileError* error = nullptr);
