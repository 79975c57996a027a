// The calls of FileStream that differ by system, on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "stream/byte_stream.h"
#include "stream/sjis_wide_win32.h"
#include "stream/system_file.h"

std::FILE* OpenSystemFile(const char* path, const char* mode) {
  const WideText wide = WideFromSjis(path);
  if (!wide) return nullptr;
  wchar_t wideMode[8] = {};
  for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wideMode[i] = static_cast<wchar_t>(mode[i]);
  return _wfopen(wide.get(), wideMode);
}

int32_t LastSystemError() { return static_cast<int32_t>(GetLastError()); }

int32_t FileStream::Create(const char* path, FileError* error) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  forReading = 0;
  // _O_EXCL (CREATE_NEW) fails on any name that is taken, a link included.
  const WideText wide = WideFromSjis(path);
  if (!wide) return StreamCallFailed(error, LastSystemError());
  const int fd = _wopen(wide.get(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return StreamCallFailed(error, LastSystemError());
  file = _fdopen(fd, "wb");
  if (file == nullptr) {
    const int32_t code = LastSystemError();
    _close(fd);
    _wunlink(wide.get());
    return StreamCallFailed(error, code);
  }
  return 0;
}

// _commit on the C runtime's file descriptor, which flushes the system's
// buffers of the file (FlushFileBuffers).
int32_t FileStream::Sync(FileError* error) {
  if (forReading || file == nullptr) return StreamCallFailed(error, 0);
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) return StreamCallFailed(error, LastSystemError());
  return 0;
}
