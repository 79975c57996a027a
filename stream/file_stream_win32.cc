// The calls of FileStream that differ by system, on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "stream/byte_stream.h"

int32_t FileStream::Create(const char* path) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  forReading = 0;
  // _O_EXCL (CREATE_NEW) fails on any name that is taken, a link included.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    _unlink(path);
    return -1;
  }
  return 0;
}

// _commit on the C runtime's file descriptor, which flushes the system's
// buffers of the file (FlushFileBuffers).
int32_t FileStream::Sync() {
  if (forReading || file == nullptr) return -1;
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) return -1;
  return 0;
}
