// The C runtime's file for a path, as each system names its files: inside,
// paths are Shift-JIS bytes; FileStream opens them through this.
#pragma once

#include <cstdio>

// fopen(`path`, `mode`) with the path in the system's own form; null on
// failure (errno, or GetLastError() on Windows, says why).
std::FILE* OpenSystemFile(const char* path, const char* mode);
