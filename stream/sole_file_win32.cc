// OpenSoleFile and TruncateSystemFile on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <type_traits>

#include "stream/sjis_wide_win32.h"
#include "stream/system_file.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

constexpr DWORD kLongPath = 32768;

// The path that the system gives the open `handle` ("\\?\C:\..."), in
// `path` (kLongPath characters). False when it gives none.
bool FinalPath(HANDLE handle, wchar_t* path) {
  const DWORD length = GetFinalPathNameByHandleW(handle, path, kLongPath, VOLUME_NAME_DOS);
  return length > 0 && length < kLongPath;
}

// True when the system's path of `file` (opened as `wide`) is the path of the
// folder that the name stands in, as the system gives that folder, followed
// by the name's last part: the file is the one standing under that name, not
// one that a link leads to. Under Wine a Linux symbolic link opens as the file
// it leads to, with that file's attributes and that file's path. Where the
// system gives no path, the handle's attributes alone decide.
bool StandsUnderItsName(HANDLE file, const wchar_t* wide) {
  // The asked path made full, the folder's path and the file's.
  const WideText paths(static_cast<wchar_t*>(malloc(3 * kLongPath * sizeof(wchar_t))));
  if (!paths) return false;
  wchar_t* const full = paths.get();
  wchar_t* const expected = full + kLongPath;
  wchar_t* const filePath = expected + kLongPath;
  wchar_t* namePart = nullptr;
  const DWORD length = GetFullPathNameW(wide, kLongPath, full, &namePart);
  if (length == 0 || length >= kLongPath || namePart == nullptr || namePart == full) return false;
  const wchar_t name = *namePart;
  *namePart = L'\0';  // the folder, with its last backslash
  const OwnedHandle folder(CreateFileW(full, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  *namePart = name;
  if (folder.get() == INVALID_HANDLE_VALUE || !FinalPath(folder.get(), expected) || !FinalPath(file, filePath)) {
    return true;
  }
  size_t used = wcslen(expected);
  if (used == 0 || expected[used - 1] != L'\\') expected[used++] = L'\\';
  if (used + wcslen(namePart) >= kLongPath) return false;
  wcscpy(expected + used, namePart);
  return CompareStringOrdinal(expected, -1, filePath, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::FILE* OpenSoleFile(const char* path) {
  const WideText wide = WideFromSjis(path);
  if (!wide) return nullptr;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, not what it
  // leads to; an existing file first, then a new one with CREATE_NEW, which
  // fails on any name that is taken (under Wine a Linux symbolic link that
  // leads nowhere would make its target with OPEN_ALWAYS). Only readers may
  // share the file while it is written.
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  OwnedHandle file(CreateFileW(wide.get(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file.reset(CreateFileW(wide.get(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr));
  }
  if (file.get() == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1 || !StandsUnderItsName(file.get(), wide.get())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR | _O_BINARY);
  if (fd < 0) return nullptr;
  file.release();  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd, "r+b");
  if (stream == nullptr) _close(fd);
  return stream;
}

int32_t TruncateSystemFile(std::FILE* file, int64_t length) {
  if (fflush(file) != 0) return -1;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return -1;
  }
  return 0;
}
