// The calls of FileStream that differ by system, on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "stream/byte_stream.h"
#include "stream/sjis_utf8_posix.h"
#include "stream/system_file.h"

// Opening a FIFO waits for its other end, and a device may wait as well: the
// open never waits (O_NONBLOCK), a file opened for reading must be a plain
// file (links followed), and the descriptor then blocks as fopen's would.
std::FILE* OpenSystemFile(const char* path, const char* mode) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) return nullptr;
  const bool both = strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = both ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  const int fd = open(onDisk.get(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  int failure = 0;
  if (fstat(fd, &info) != 0) {
    failure = errno;
  } else if (mode[0] == 'r' && !S_ISREG(info.st_mode)) {
    failure = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  } else {
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) failure = errno;
  }
  std::FILE* file = failure == 0 ? fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    if (failure == 0) failure = errno;
    close(fd);
    errno = failure;
  }
  return file;
}

int32_t LastSystemError() { return errno; }

int32_t FileStream::Create(const char* path, FileError* error) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  forReading = 0;
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) return StreamCallFailed(error, errno);
  // O_EXCL with O_CREAT never follows a link: whatever stands under the name
  // stays as it is.
  const int fd = open(onDisk.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return StreamCallFailed(error, errno);
  file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int code = errno;
    close(fd);
    unlink(onDisk.get());
    return StreamCallFailed(error, code);
  }
  return 0;
}

// fsync on the FILE's descriptor.
int32_t FileStream::Sync(FileError* error) {
  if (forReading || file == nullptr) return StreamCallFailed(error, 0);
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) return StreamCallFailed(error, errno);
  return 0;
}
