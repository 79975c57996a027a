#include "update/package_file.h"

#include <cstdlib>
#include <utility>

#include "book/book_format.h"

#ifdef _WIN32
#include <windows.h>

#include "stream/sjis_wide_win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stream/sjis_utf8_posix.h"
#endif

namespace {

constexpr uint32_t kReadChunk = 1 << 20;

#ifdef _WIN32

struct PackageHandle {
  explicit PackageHandle(const char* path) {
    const WideText wide = WideFromSjis(path);
    if (wide) {
      handle = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) openError = static_cast<int32_t>(GetLastError());
  }
  ~PackageHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
  // A folder does not open as a file here.
  bool IsFolder() const { return false; }
  // -1 when the size is unknown, with the system's code in `*code`.
  int64_t Size(int32_t* code) const {
    LARGE_INTEGER size;
    if (GetFileSizeEx(handle, &size)) return size.QuadPart;
    *code = static_cast<int32_t>(GetLastError());
    return -1;
  }
  // Bytes read (0 at the end), or -1 with the system's code in `*code`.
  int64_t Read(uint8_t* into, uint32_t count, int32_t* code) const {
    DWORD got = 0;
    if (ReadFile(handle, into, count, &got, nullptr)) return static_cast<int64_t>(got);
    *code = static_cast<int32_t>(GetLastError());
    return -1;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  int32_t openError = 0;  // the system's code where the file did not open
};

#else

struct PackageHandle {
  explicit PackageHandle(const char* path) {
    const Utf8Text onDisk = Utf8FromSjis(path);
    // O_NONBLOCK: a FIFO under the package's name opens at once (and then
    // has no size) instead of waiting for a writer; a regular file reads as
    // ever.
    if (onDisk) fd = open(onDisk.get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) openError = errno;  // EILSEQ where the name has no UTF-8 form
  }
  ~PackageHandle() {
    if (fd >= 0) close(fd);
  }
  bool IsOpen() const { return fd >= 0; }
  bool IsFolder() const {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  }
  int64_t Size(int32_t* code) const {
    struct stat info;
    if (fstat(fd, &info) != 0) {
      *code = errno;
      return -1;
    }
    if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
    *code = ENXIO;
    return -1;
  }
  int64_t Read(uint8_t* into, uint32_t count, int32_t* code) const {
    ssize_t got;
    do {
      got = read(fd, into, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) *code = errno;
    return got;
  }
  int fd = -1;
  int32_t openError = 0;
};

#endif

}  // namespace

PackageFileResult ReadPackageFile(const char* path, HeapBlock* bytes, uint32_t* size, FileError* error) {
  *size = 0;
  FileError unasked;
  int32_t& code = (error != nullptr ? error : &unasked)->code;
  const PackageHandle file(path);
  if (!file.IsOpen()) {
    code = file.openError;
    return kPackageFileDoesNotOpen;
  }
  if (file.IsFolder()) return kPackageFileIsFolder;
  // The size the system gives is where the block starts; a file that grows
  // while it is read (nobody can write it on Windows) is read to its end all
  // the same, within the limit.
  const int64_t expected = file.Size(&code);
  // No size: no plain file (a FIFO, a device), which is never read.
  if (expected < 0) return kPackageFileDoesNotOpen;
  uint64_t capacity = expected > 0 ? static_cast<uint64_t>(expected) + 1 : kReadChunk;
  if (capacity > uint64_t{kMaxRawSize} + 1) return kPackageFileTooLarge;
  HeapBlock block = AllocateBlock(static_cast<size_t>(capacity));
  if (!block) return kPackageFileOutOfMemory;
  uint64_t total = 0;
  for (;;) {
    if (total == capacity) {
      if (capacity > kMaxRawSize) return kPackageFileTooLarge;
      const uint64_t grown = capacity * 2 < uint64_t{kMaxRawSize} + 1 ? capacity * 2 : uint64_t{kMaxRawSize} + 1;
      uint8_t* moved = static_cast<uint8_t*>(realloc(block.get(), static_cast<size_t>(grown)));
      if (moved == nullptr) return kPackageFileOutOfMemory;
      block.release();
      block.reset(moved);
      capacity = grown;
    }
    const uint64_t room = capacity - total;
    const int64_t got =
        file.Read(block.get() + total, room < kReadChunk ? static_cast<uint32_t>(room) : kReadChunk, &code);
    if (got < 0) return kPackageFileDoesNotOpen;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  if (total > kMaxRawSize) return kPackageFileTooLarge;
  *bytes = std::move(block);
  *size = static_cast<uint32_t>(total);
  return kPackageFileRead;
}
