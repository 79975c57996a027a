#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "update/file_system.h"
#include "update/sjis_path.h"

namespace {
DWORD lastError = 0;

int32_t Failed() {
  lastError = GetLastError();
  return -1;
}
}  // namespace

HeapText JoinInstallPath(const char* installDir, const char* name) {
  const char* dir = installDir != nullptr ? installDir : "";
  const size_t dirLength = strlen(dir), nameLength = strlen(name);
  const bool needsSeparator = dirLength > 0 && !EndsWithBackslash(dir);
  HeapText path(static_cast<char*>(malloc(dirLength + 1 + nameLength + 1)));
  if (!path) return path;
  char* p = path.get();
  memcpy(p, dir, dirLength);
  p += dirLength;
  if (needsSeparator) *p++ = '\\';
  memcpy(p, name, nameLength + 1);
  return path;
}

int32_t RenameNoReplace(const char* from, const char* to) { return MoveFileA(from, to) ? 0 : Failed(); }

int32_t ReplaceFileWith(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return Failed();
  // The 95 family has no MoveFileEx: take the old file away first.
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(to)) return Failed();
  return MoveFileA(from, to) ? 0 : Failed();
}

int32_t DeleteFileAt(const char* path) { return DeleteFileA(path) ? 0 : Failed(); }

bool PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int32_t SyncFile(FILE* file) {
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) return Failed();
  return 0;
}

int32_t LastFileError() { return static_cast<int32_t>(lastError); }

int32_t OpenFileError() { return static_cast<int32_t>(GetLastError()); }

const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize) {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(bufferSize), nullptr);
  // The system's text ends in a period and a line break.
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == '.')) --length;
  if (length == 0) {
    snprintf(buffer, static_cast<size_t>(bufferSize), "system error %d", static_cast<int>(error));
  } else {
    buffer[length] = '\0';
  }
  return buffer;
}
