// The few file-system calls the update engine needs, with a POSIX and a
// Windows body behind one header. Paths are NUL-terminated bytes in the
// system's ANSI code page (Shift-JIS on the game's machines).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "stream/heap_block.h"

using HeapText = std::unique_ptr<char, FreeDeleter>;

// The full path of `name` inside `installDir`: the folder, then a separator
// unless the folder already ends with one, then the name. A null or empty
// folder gives the name alone. On POSIX the name's "\" separators (double-byte
// aware) become "/". Null when memory runs out.
HeapText JoinInstallPath(const char* installDir, const char* name);

// `path` followed by `suffix`; null when memory runs out.
HeapText AppendSuffix(const char* path, const char* suffix);

// Renames `from` to `to` but never replaces an existing `to`. 0, or -1 with
// the reason in LastFileError().
int32_t RenameNoReplace(const char* from, const char* to);

// Moves `from` over `to`, replacing `to` if it exists. 0 or -1.
int32_t ReplaceFileWith(const char* from, const char* to);

// Deletes a file. 0 or -1.
int32_t DeleteFileAt(const char* path);

// True when `path` names an existing file or folder.
bool PathExists(const char* path);

// True when `path` names an existing folder.
bool IsFolder(const char* path);

// Forces what has been written to `file` onto the disk. 0 or -1.
int32_t SyncFile(FILE* file);

// errno, or GetLastError() on Windows, of the last call here that failed.
int32_t LastFileError();

// The same kind of code for a file that the C runtime just failed to open
// (FileStream): errno, or GetLastError() on Windows. To be read at once.
int32_t OpenFileError();

// A short text for a code of LastFileError or OpenFileError, in `buffer`
// (which it returns).
const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize);
