// The C runtime's file for a path, as each system names its files: inside,
// paths are Shift-JIS bytes; FileStream opens them through this.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/file_error.h"

// fopen(`path`, `mode`) with the path in the system's own form; null on
// failure (LastSystemError() says why, at once).
std::FILE* OpenSystemFile(const char* path, const char* mode);

// Opens `path` for reading and writing ("r+b", at its first byte, nothing cut),
// making it empty where nothing stands under the name, as a file of its own:
// a program with more rights than whoever may write the folder writes it
// without writing anything else. Null, with nothing made, opened for writing
// or changed elsewhere, when the name is a symbolic link (one that leads
// nowhere too), a junction or another reparse point, a file with more than one
// name (a hard link), or anything but a regular file (a folder, a FIFO, a
// device). Every check is made on the open file, so that nothing can be put
// under the name between a check and the writing. POSIX: open with O_NOFOLLOW,
// then fstat. Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, then
// GetFileInformationByHandle, and the path that the system gives the open
// file against the asked one (Wine shows a Linux symbolic link as the file it
// leads to, but names that file by its own path).
std::FILE* OpenSoleFile(const char* path);

// Cuts `file` (open for writing) to `length` bytes through its own handle,
// after flushing it; its position is then undefined (seek before writing).
// 0, or -1.
int32_t TruncateSystemFile(std::FILE* file, int64_t length);

// The code of the system call that has just failed: errno, or GetLastError()
// on Windows. To be read at once, before any other call.
int32_t LastSystemError();

// Sets `error`'s code (when `error` is not null) to `code` and gives -1: how
// a stream's call fails.
int32_t StreamCallFailed(FileError* error, int32_t code);
