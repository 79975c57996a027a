#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "update/file_system.h"
#include "update/sjis_path.h"

namespace {
int32_t lastError = 0;

int32_t Failed() {
  lastError = errno;
  return -1;
}
}  // namespace

HeapText JoinInstallPath(const char* installDir, const char* name) {
  const char* dir = installDir != nullptr ? installDir : "";
  const size_t dirLength = strlen(dir), nameLength = strlen(name);
  const bool needsSeparator = dirLength > 0 && dir[dirLength - 1] != '/' && !EndsWithBackslash(dir);
  HeapText path(static_cast<char*>(malloc(dirLength + 1 + nameLength + 1)));
  if (!path) return path;
  char* p = path.get();
  memcpy(p, dir, dirLength);
  p += dirLength;
  if (needsSeparator) *p++ = '/';
  for (size_t i = 0; i < nameLength; ++i) {
    const char c = name[i];
    if (IsSjisLeadByte(static_cast<uint8_t>(c)) && i + 1 < nameLength) {
      *p++ = c;
      *p++ = name[++i];
    } else {
      *p++ = c == '\\' ? '/' : c;
    }
  }
  *p = '\0';
  return path;
}

int32_t RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return Failed();
#endif
  // Without renameat2: a hard link fails when `to` exists, which is the
  // no-replace rule; the old name then goes.
  if (link(from, to) != 0) return Failed();
  if (unlink(from) != 0) {
    const int saved = errno;
    unlink(to);
    errno = saved;
    return Failed();
  }
  return 0;
}

int32_t ReplaceFileWith(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : Failed(); }

int32_t DeleteFileAt(const char* path) { return unlink(path) == 0 ? 0 : Failed(); }

bool PathExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int32_t SyncFile(FILE* file) {
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) return Failed();
  return 0;
}

int32_t LastFileError() { return lastError; }

int32_t OpenFileError() { return errno; }

const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize) {
  snprintf(buffer, static_cast<size_t>(bufferSize), "%s", strerror(error));
  return buffer;
}
