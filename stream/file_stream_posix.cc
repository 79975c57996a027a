// The calls of FileStream that differ by system, on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include "stream/byte_stream.h"
#include "stream/sjis_utf8_posix.h"
#include "stream/system_file.h"

std::FILE* OpenSystemFile(const char* path, const char* mode) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  return onDisk ? fopen(onDisk.get(), mode) : nullptr;
}

int32_t FileStream::Create(const char* path) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  forReading = 0;
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) return -1;
  // O_EXCL with O_CREAT never follows a link: whatever stands under the name
  // stays as it is.
  const int fd = open(onDisk.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(onDisk.get());
    return -1;
  }
  return 0;
}

// fsync on the FILE's descriptor.
int32_t FileStream::Sync() {
  if (forReading || file == nullptr) return -1;
  if (fflush(file) != 0 || fsync(fileno(file)) != 0) return -1;
  return 0;
}
