#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "stream/sjis_wide_win32.h"
#include "update/file_holder_win32.h"
#include "update/file_system.h"
#include "update/hold_wait.h"
#include "update/sjis_path.h"

namespace {

// Paths are Shift-JIS inside and go to the wide calls, whatever the system's
// ANSI code page is. A path that is no Shift-JIS fails the call, with
// ERROR_NO_UNICODE_TRANSLATION.
DWORD AttributesOf(const char* path) {
  const WideText wide = WideFromSjis(path);
  return wide ? GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
}

HANDLE OpenNamed(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const WideText wide = WideFromSjis(path);
  return wide ? CreateFileW(wide.get(), access, share, nullptr, disposition, flags, nullptr) : INVALID_HANDLE_VALUE;
}

BOOL MoveNamed(const char* from, const char* to, DWORD flags) {
  const WideText wideFrom = WideFromSjis(from);
  const WideText wideTo = wideFrom ? WideFromSjis(to) : nullptr;
  return wideTo ? MoveFileExW(wideFrom.get(), wideTo.get(), flags) : FALSE;
}

BOOL DeleteNamed(const char* path) {
  const WideText wide = WideFromSjis(path);
  return wide ? DeleteFileW(wide.get()) : FALSE;
}

// Notes GetLastError() in `error` (may be null) and gives -1.
int32_t Failed(FileError* error) {
  if (error != nullptr) error->code = static_cast<int32_t>(GetLastError());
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

// True when another program holds `path` open without sharing its deletion,
// so that it cannot be renamed or deleted now.
bool IsHeldNow(const char* path) {
  HANDLE file = OpenNamed(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// What `error`, the code of a call that failed on `first` (and `second`,
// when not null), says: a hold, with the held path, or another failure (its code in
// `fileError`). Access denied is a hold only where a file is held: a
// read-only file or a missing right is not.
AttemptResult ClassifyFailedCall(DWORD error, const char* first, const char* second, const char** heldPath,
                                 FileError* fileError) {
  fileError->code = static_cast<int32_t>(error);
  // Which of the two is held (a violation does not say); access denied is
  // looked into only where it is the error.
  const bool probe = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  const char* held = probe && second != nullptr && IsHeldNow(second) ? second : first;
  const bool heldNow = probe && (held == second || IsHeldNow(first));
  if (!IsHoldError(error, heldNow)) return kAttemptFailed;
  *heldPath = held;
  return kAttemptHeld;
}

// The result of a waited operation as the file calls give it.
int32_t AsCallResult(AttemptResult result) { return result == kAttemptDone ? 0 : -1; }

struct MoveCall {
  const char* from;
  const char* to;
  DWORD flags;
};

AttemptResult TryMove(void* context, const char** heldPath, FileError* error) {
  const MoveCall& call = *static_cast<const MoveCall*>(context);
  if (MoveNamed(call.from, call.to, call.flags)) return kAttemptDone;
  return ClassifyFailedCall(GetLastError(), call.from, call.to, heldPath, error);
}

// Runs `attempt` under `wait`, with a FileError of its own where the caller
// asks for none.
AttemptResult Waited(const HoldWait& wait, FileAttempt attempt, void* context, FileError* error) {
  FileError unasked;
  return WaitWhileHeld(wait, attempt, context, error != nullptr ? error : &unasked);
}

int32_t Move(const char* from, const char* to, DWORD flags, const HoldWait& wait, FileError* error) {
  MoveCall call{from, to, flags | MOVEFILE_WRITE_THROUGH};
  return AsCallResult(Waited(wait, TryMove, &call, error));
}

// The context of an attempt on one path.
struct PathCall {
  const char* path;
};

AttemptResult TryRemove(void* context, const char** heldPath, FileError* error) {
  const char* path = static_cast<PathCall*>(context)->path;
  if (DeleteNamed(path) || CannotExist(GetLastError())) return kAttemptDone;
  return ClassifyFailedCall(GetLastError(), path, nullptr, heldPath, error);
}

struct StreamCall {
  const char* path;
  int32_t forReading;
  bool create;
  FileStream* stream;
};

AttemptResult TryStream(void* context, const char** heldPath, FileError* error) {
  StreamCall& call = *static_cast<StreamCall*>(context);
  call.stream = call.create ? CreateFileStream(call.path, error) : OpenFileStream(call.path, call.forReading, error);
  if (call.stream != nullptr) return kAttemptDone;
  return ClassifyFailedCall(static_cast<DWORD>(error->code), call.path, nullptr, heldPath, error);
}

FileStream* OpenStreamWaiting(StreamCall call, const HoldWait& wait, FileError* error) {
  Waited(wait, TryStream, &call, error);
  return call.stream;
}

AttemptResult TryTake(void* context, const char** heldPath, FileError* /*error*/) {
  const char* path = static_cast<PathCall*>(context)->path;
  if (!IsHeldNow(path)) return kAttemptDone;
  *heldPath = path;
  return kAttemptHeld;
}

// What the attributes of a name say about holding it as a file.
ExclusiveOpenResult ClassifyHeldAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kExclusiveIsLink;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return kExclusiveNotAFile;
  return kExclusiveOpened;
}

// A handle that the system opened is a plain file with one name.
ExclusiveOpenResult ClassifyHeldHandle(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return kExclusiveNotAFile;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1) return kExclusiveNotAFile;
  return kExclusiveOpened;
}

struct HeldOpenCall {
  const char* path;
  DWORD access, share, disposition;
  HANDLE file;
};

AttemptResult TryHeldOpen(void* context, const char** heldPath, FileError* error) {
  HeldOpenCall& call = *static_cast<HeldOpenCall*>(context);
  call.file = OpenNamed(call.path, call.access, call.share, call.disposition, FILE_ATTRIBUTE_NORMAL);
  if (call.file != INVALID_HANDLE_VALUE) return kAttemptDone;
  const DWORD code = GetLastError();
  error->code = static_cast<int32_t>(code);
  // Access denied here is a right or a read-only file, never a holder.
  if (!IsHoldError(code, false)) return kAttemptFailed;
  *heldPath = call.path;
  return kAttemptHeld;
}

// Opens `path` with `access`, `share` and `disposition` as a held file.
ExclusiveOpenResult OpenHeld(const char* path, DWORD access, DWORD share, DWORD disposition, intptr_t* handle,
                             FileError* error) {
  FileError unasked;
  if (error == nullptr) error = &unasked;
  const DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const ExclusiveOpenResult judged = ClassifyHeldAttributes(attributes);
    if (judged != kExclusiveOpened) return judged;
  } else if (!CannotExist(GetLastError())) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return kExclusiveBusy;
    Failed(error);
    return kExclusiveFailed;
  } else if (disposition == OPEN_EXISTING) {
    return kExclusiveMissing;
  }
  // Another run holds its journal for good; a scanner that looks at the file
  // lets go within moments: a brief wait, without asking anyone.
  HoldWait brief;
  brief.boundMilliseconds = 1000;
  HeldOpenCall call{path, access, share, disposition, INVALID_HANDLE_VALUE};
  const AttemptResult opened = WaitWhileHeld(brief, TryHeldOpen, &call, error);
  if (opened == kAttemptHeld) return kExclusiveBusy;
  if (opened == kAttemptFailed) {
    if (disposition == OPEN_EXISTING && CannotExist(static_cast<DWORD>(error->code))) return kExclusiveMissing;
    return kExclusiveFailed;
  }
  const ExclusiveOpenResult judged = ClassifyHeldHandle(call.file);
  if (judged != kExclusiveOpened) {
    CloseHandle(call.file);
    return judged;
  }
  *handle = reinterpret_cast<intptr_t>(call.file);
  return kExclusiveOpened;
}

}  // namespace

bool IsHoldError(DWORD error, bool heldNow) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || (error == ERROR_ACCESS_DENIED && heldNow);
}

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

int32_t RenameNoReplace(const char* from, const char* to, const HoldWait& wait, FileError* error) {
  return Move(from, to, 0, wait, error);
}

int32_t MoveAsideForReplacement(const char* from, const char* to, const HoldWait& wait, FileError* error) {
  const DWORD attributes = AttributesOf(from);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Failed(error);
  }
  return RenameNoReplace(from, to, wait, error);
}

int32_t ReplaceFileWith(const char* from, const char* to, const HoldWait& wait, FileError* error) {
  // A file replaced by a rename may leave its spelling to the name (Wine
  // does): one that stands in another spelling goes first, once there is
  // something to take its place.
  char onDisk[MAX_PATH * 2];
  const char* last = FindLastSeparator(to);
  const char* part = last != nullptr ? last + 1 : to;
  if (PathExists(from) && ReadSpellingOnDisk(to, onDisk, sizeof onDisk) && strcmp(onDisk, part) != 0 &&
      RemoveIfPresent(to, wait, error) != 0) {
    return -1;
  }
  return Move(from, to, MOVEFILE_REPLACE_EXISTING, wait, error);
}

// Renames on Windows never stop half-way: two names are never one file here.
bool AreLinksOfOneFile(const char* /*a*/, const char* /*b*/) { return false; }

bool ReadSpellingOnDisk(const char* path, char* part, int32_t size) {
  const WideText wide = WideFromSjis(path);
  if (!wide) return false;
  // Names with wildcards are refused before they get here; the search finds
  // the one entry under the name, in its own spelling.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // Spelled as the path spells it: the path's own bytes, also where code
  // page 932 has two codes for the character (NEC's and IBM's rows) and
  // converting back would give the other.
  const wchar_t* wideLast = wcsrchr(wide.get(), L'\\');
  const wchar_t* wideSlash = wcsrchr(wide.get(), L'/');
  if (wideSlash != nullptr && (wideLast == nullptr || wideSlash > wideLast)) wideLast = wideSlash;
  const char* last = FindLastSeparator(path);
  const char* own = last != nullptr ? last + 1 : path;
  std::unique_ptr<char[], FreeDeleter> converted;
  const char* spelled = own;
  if (wcscmp(wideLast != nullptr ? wideLast + 1 : wide.get(), found.cFileName) != 0) {
    converted = SjisFromWide(found.cFileName, true);
    spelled = converted.get();
  }
  if (spelled == nullptr || strlen(spelled) >= static_cast<size_t>(size)) return false;
  memcpy(part, spelled, strlen(spelled) + 1);
  return true;
}

bool IdentifyFile(const char* path, FileIdentity* identity) {
  // Attributes only: no other program's sharing stands in the way.
  const HANDLE file = OpenNamed(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

int32_t RemoveIfPresent(const char* path, const HoldWait& wait, FileError* error) {
  PathCall call{path};
  return AsCallResult(Waited(wait, TryRemove, &call, error));
}

FileStream* OpenFileStreamWaiting(const char* path, int32_t forReading, const HoldWait& wait, FileError* error) {
  return OpenStreamWaiting(StreamCall{path, forReading, false, nullptr}, wait, error);
}

FileStream* CreateFileStreamWaiting(const char* path, const HoldWait& wait, FileError* error) {
  return OpenStreamWaiting(StreamCall{path, kForWriting, true, nullptr}, wait, error);
}

int32_t WaitUntilTakeable(const char* path, const HoldWait& wait, FileError* error) {
  PathCall call{path};
  return AsCallResult(Waited(wait, TryTake, &call, error));
}

// Renames are written through, and the journal flushed: nothing more to force.
int32_t SyncFolderOf(const char* /*path*/, FileError* /*error*/) { return 0; }

namespace {

class TickClock : public WaitClock {
 public:
  // GetTickCount wraps after 49 days; the waits only take differences.
  uint64_t NowMilliseconds() override {
    const DWORD now = GetTickCount();
    if (now < last_) high_ += uint64_t{1} << 32;
    last_ = now;
    return high_ + now;
  }
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  DWORD last_ = 0;
  uint64_t high_ = 0;
};

}  // namespace

WaitClock* SystemWaitClock() {
  static TickClock clock;
  return &clock;
}

PathKind ProbePath(const char* path, FileError* error) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (CannotExist(GetLastError())) return kPathAbsent;
    Failed(error);
    return kPathUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kPathLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kPathFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return kPathOther;
  return kPathFile;
}

bool CanWriteTo(const char* path, FileError* error) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(error), false;
  // A folder's read-only mark says nothing about making files in it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return Failed(error), false;
}

bool FitsPathLimit(const char* path) {
  int32_t characters = 0;
  for (const char* p = path; *p != '\0'; ++characters)
    p += IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0' ? 2 : 1;
  return characters < MAX_PATH;
}

HeapText FolderOfPath(const char* path) {
  const char* last = FindLastSeparator(path);
  if (last == nullptr) return HeapText();
  // A drive's root keeps its separator ("C:" alone is the drive's current folder).
  const size_t length = static_cast<size_t>(last - path) + (last == path || last[-1] == ':' ? 1 : 0);
  HeapText folder(static_cast<char*>(malloc(length + 1)));
  if (!folder) return folder;
  memcpy(folder.get(), path, length);
  folder.get()[length] = '\0';
  return folder;
}

bool PathExists(const char* path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const char* path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ExclusiveOpenResult OpenExclusiveFile(const char* path, intptr_t* handle, FileError* error) {
  // No sharing: every other open of the file fails until this handle closes,
  // which the system does also for a process that is killed.
  return OpenHeld(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, handle, error);
}

ExclusiveOpenResult OpenHeldFileToRead(const char* path, intptr_t* handle, FileError* error) {
  // Shared with readers only: a run that holds the file makes this fail.
  return OpenHeld(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, handle, error);
}

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool SeekTo(intptr_t handle, int64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD low = SetFilePointer(AsHandle(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

}  // namespace

int64_t ExclusiveFileSize(intptr_t handle, FileError* error) {
  DWORD high = 0;
  const DWORD low = GetFileSize(AsHandle(handle), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Failed(error);
  return static_cast<int64_t>(high) << 32 | low;
}

int32_t ReadExclusiveFile(intptr_t handle, int64_t offset, void* data, uint32_t size, FileError* error) {
  if (!SeekTo(handle, offset)) return Failed(error);
  DWORD done = 0;
  if (!ReadFile(AsHandle(handle), data, size, &done, nullptr)) return Failed(error);
  return done == size ? 0 : -1;
}

int32_t WriteExclusiveFile(intptr_t handle, int64_t offset, const void* data, uint32_t size, FileError* error) {
  if (!SeekTo(handle, offset)) return Failed(error);
  DWORD done = 0;
  if (!WriteFile(AsHandle(handle), data, size, &done, nullptr) || done != size) return Failed(error);
  return FlushFileBuffers(AsHandle(handle)) ? 0 : Failed(error);
}

int32_t TruncateExclusiveFile(intptr_t handle, int64_t size, FileError* error) {
  if (!SeekTo(handle, size) || !SetEndOfFile(AsHandle(handle))) return Failed(error);
  return FlushFileBuffers(AsHandle(handle)) ? 0 : Failed(error);
}

void CloseExclusiveFile(intptr_t handle, const char* path, bool remove, const HoldWait& wait) {
  // The file cannot be deleted while it is held without sharing; emptied
  // first, it holds nothing for a run that opens it before it is gone.
  if (remove) TruncateExclusiveFile(handle, 0, nullptr);
  CloseHandle(AsHandle(handle));
  if (remove) RemoveIfPresent(path, wait, nullptr);
}

namespace {

// The system's description of `error` in `language` (0: the user's), in code
// page 932 into `buffer` without its closing period and line break; false
// when the system has none, or none that code page 932 can write.
bool SystemDescription(DWORD error, DWORD language, char* buffer, int32_t bufferSize) {
  wchar_t wide[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, language,
                                wide, sizeof wide / sizeof wide[0], nullptr);
  // The system's text ends in a period and a line break.
  while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L'.' ||
                        wide[length - 1] == L'\x3002')) {
    --length;
  }
  if (length == 0) return false;
  wide[length] = L'\0';
  const auto sjis = SjisFromWide(wide, true);
  if (!sjis || strlen(sjis.get()) >= static_cast<size_t>(bufferSize)) return false;
  strcpy(buffer, sjis.get());
  return true;
}

}  // namespace

const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize) {
  // Like every text of the engine, in Shift-JIS: the system's own words where
  // code page 932 writes them (a Japanese or an English system), else its
  // English ones, never its ANSI code page's bytes read as Shift-JIS.
  const DWORD code = static_cast<DWORD>(error);
  if (!SystemDescription(code, 0, buffer, bufferSize) &&
      !SystemDescription(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, bufferSize)) {
    snprintf(buffer, static_cast<size_t>(bufferSize), "system error %d", static_cast<int>(error));
  }
  return buffer;
}
