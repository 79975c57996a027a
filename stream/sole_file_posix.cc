// OpenSoleFile and TruncateSystemFile on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stream/sjis_utf8_posix.h"
#include "stream/system_file.h"

std::FILE* OpenSoleFile(const char* path) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) return nullptr;
  // No O_TRUNC: nothing is cut before the file is known to be a sole regular
  // file. O_NOFOLLOW refuses a symbolic link as the last part of the name,
  // also one that leads nowhere (O_CREAT would make its target otherwise);
  // O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = open(onDisk.get(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EPERM;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r+b");
  if (file == nullptr) close(fd);
  return file;
}

int32_t TruncateSystemFile(std::FILE* file, int64_t length) {
  if (fflush(file) != 0 || ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return -1;
  return 0;
}
