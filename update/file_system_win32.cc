#include <windows.h>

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

// Errors that say a name cannot exist: a part of it is a file, or it is not
// a name the system takes (too long, or of characters it refuses).
bool CannotExist(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

// What the attributes of a name say about holding it as a file.
ExclusiveOpenResult JudgeHeldAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kExclusiveIsLink;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return kExclusiveNotAFile;
  return kExclusiveOpened;
}

// A handle that the system opened is a plain file with one name.
ExclusiveOpenResult JudgeHeldHandle(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return kExclusiveNotAFile;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1) return kExclusiveNotAFile;
  return kExclusiveOpened;
}

// Opens `path` with `access`, `share` and `disposition` as a held file.
ExclusiveOpenResult OpenHeld(const char* path, DWORD access, DWORD share, DWORD disposition, intptr_t* handle) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const ExclusiveOpenResult judged = JudgeHeldAttributes(attributes);
    if (judged != kExclusiveOpened) return judged;
  } else if (!CannotExist(GetLastError())) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return kExclusiveBusy;
    Failed();
    return kExclusiveFailed;
  } else if (disposition == OPEN_EXISTING) {
    return kExclusiveMissing;
  }
  HANDLE file = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return kExclusiveBusy;
    if (disposition == OPEN_EXISTING && CannotExist(error)) return kExclusiveMissing;
    Failed();
    return kExclusiveFailed;
  }
  const ExclusiveOpenResult judged = JudgeHeldHandle(file);
  if (judged != kExclusiveOpened) {
    CloseHandle(file);
    return judged;
  }
  *handle = reinterpret_cast<intptr_t>(file);
  return kExclusiveOpened;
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

int32_t MoveAsideForReplacement(const char* from, const char* to) {
  const DWORD attributes = GetFileAttributesA(from);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Failed();
  }
  return RenameNoReplace(from, to);
}

int32_t ReplaceFileWith(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return Failed();
  // The 95 family has no MoveFileEx: take the old file away first.
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(to)) return Failed();
  return MoveFileA(from, to) ? 0 : Failed();
}

int32_t RemoveIfPresent(const char* path) {
  if (DeleteFileA(path)) return 0;
  return CannotExist(GetLastError()) ? 0 : Failed();
}

PathKind ProbePath(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (CannotExist(GetLastError())) return kPathAbsent;
    Failed();
    return kPathUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kPathLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kPathFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return kPathOther;
  return kPathFile;
}

bool CanWriteTo(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(), false;
  // A folder's read-only mark says nothing about making files in it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return Failed(), false;
}

bool FitsPathLimit(const char* path) {
  int32_t characters = 0;
  for (const char* p = path; *p != '\0'; ++characters)
    p += IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0' ? 2 : 1;
  return characters < MAX_PATH;
}

HeapText FolderOfPath(const char* path) {
  const char* last = FindLastBackslash(path);
  const char* slash = strrchr(path, '/');  // "/" is never a second byte
  if (slash != nullptr && (last == nullptr || slash > last)) last = slash;
  if (last == nullptr) return HeapText();
  // A drive's root keeps its separator ("C:" alone is the drive's current folder).
  const size_t length = static_cast<size_t>(last - path) + (last == path || last[-1] == ':' ? 1 : 0);
  HeapText folder(static_cast<char*>(malloc(length + 1)));
  if (!folder) return folder;
  memcpy(folder.get(), path, length);
  folder.get()[length] = '\0';
  return folder;
}

bool PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ExclusiveOpenResult OpenExclusiveFile(const char* path, intptr_t* handle) {
  // No sharing: every other open of the file fails until this handle closes,
  // which the system does also for a process that is killed.
  return OpenHeld(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, handle);
}

ExclusiveOpenResult OpenHeldFileToRead(const char* path, intptr_t* handle) {
  // Shared with readers only: a run that holds the file makes this fail.
  return OpenHeld(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, handle);
}

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool SeekTo(intptr_t handle, int64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD low = SetFilePointer(AsHandle(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

}  // namespace

int64_t ExclusiveFileSize(intptr_t handle) {
  DWORD high = 0;
  const DWORD low = GetFileSize(AsHandle(handle), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Failed();
  return static_cast<int64_t>(high) << 32 | low;
}

int32_t ReadExclusiveFile(intptr_t handle, int64_t offset, void* data, uint32_t size) {
  if (!SeekTo(handle, offset)) return Failed();
  DWORD done = 0;
  if (!ReadFile(AsHandle(handle), data, size, &done, nullptr)) return Failed();
  return done == size ? 0 : -1;
}

int32_t WriteExclusiveFile(intptr_t handle, int64_t offset, const void* data, uint32_t size) {
  if (!SeekTo(handle, offset)) return Failed();
  DWORD done = 0;
  if (!WriteFile(AsHandle(handle), data, size, &done, nullptr) || done != size) return Failed();
  return FlushFileBuffers(AsHandle(handle)) ? 0 : Failed();
}

int32_t TruncateExclusiveFile(intptr_t handle, int64_t size) {
  if (!SeekTo(handle, size) || !SetEndOfFile(AsHandle(handle))) return Failed();
  return FlushFileBuffers(AsHandle(handle)) ? 0 : Failed();
}

void CloseExclusiveFile(intptr_t handle, const char* path, bool remove) {
  // The file cannot be deleted while it is held without sharing; emptied
  // first, it holds nothing for a run that opens it before it is gone.
  if (remove) TruncateExclusiveFile(handle, 0);
  CloseHandle(AsHandle(handle));
  if (remove) DeleteFileA(path);
}

int32_t LastFileError() { return static_cast<int32_t>(lastError); }

int32_t OpenFileError() { return static_cast<int32_t>(GetLastError()); }

const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize) {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(bufferSize), nullptr);
  // The system's text ends in a period and a line break.
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == '.'))
    --length;
  if (length == 0) {
    snprintf(buffer, static_cast<size_t>(bufferSize), "system error %d", static_cast<int>(error));
  } else {
    buffer[length] = '\0';
  }
  return buffer;
}
