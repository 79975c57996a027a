// The few file-system calls the update engine needs, with a POSIX and a
// Windows body behind one header. Paths are NUL-terminated Shift-JIS bytes
// (code page 932) on every system, converted at the system's edge: UTF-16 for
// Windows' wide calls, UTF-8 for a POSIX disk (stream/sjis_wide_win32.h,
// stream/sjis_utf8_posix.h).
//
// A call that can fail fills the FileError it is handed (hold_wait.h; it may
// be null where the caller does not ask why): the system's code and, where
// another program held the file past the wait, which file and which program.
// Calls that move, replace, delete or open a file wait while another program
// holds it, as the HoldWait they are handed says.
#pragma once

#include <cstdint>
#include <memory>

#include "stream/byte_stream.h"
#include "stream/heap_block.h"
#include "update/hold_wait.h"

using HeapText = std::unique_ptr<char, FreeDeleter>;

// The full path of `name` inside `installDir`: the folder, then a separator
// unless the folder already ends with one, then the name. A null or empty
// folder gives the name alone. On POSIX the name's "\" separators (double-byte
// aware) become "/". Null when memory runs out.
HeapText JoinInstallPath(const char* installDir, const char* name);

// `path` followed by `suffix`; null when memory runs out.
HeapText AppendSuffix(const char* path, const char* suffix);

// Renames reach the disk before they return (Windows: write-through) or are
// made to by SyncFolderOf.

// Renames `from` to `to` but never replaces an existing `to`. 0, or -1. Where the system has no such rename, a new
// name is linked and the old one removed, with the new name's folder forced
// to the disk in between: a run that ends between the two leaves one file
// under both names, which AreLinksOfOneFile tells.
int32_t RenameNoReplace(const char* from, const char* to, const HoldWait& wait, FileError* error);

// Renames `from`, a file about to be replaced, to `to`, as RenameNoReplace
// does. Windows refuses to replace a read-only file, and so does this, on
// every system: a read-only `from` (on POSIX, a file without any write
// permission bit) stays where it is (-1, access denied).
int32_t MoveAsideForReplacement(const char* from, const char* to, const HoldWait& wait, FileError* error);

// Moves `from` over `to`, replacing `to` if it exists. 0 or -1. When the two
// names are one file already (a rename that a run ended half-way: see
// RenameNoReplace), `from` goes and `to` stays. The file is then spelled as
// `to` is, also where names are blind to letters' case and `to` stood in
// another spelling (Windows: that file is deleted first, so that a run that
// ends in between leaves `from` and nothing under `to`).
int32_t ReplaceFileWith(const char* from, const char* to, const HoldWait& wait, FileError* error);

// True when `a` and `b` are two names of one file (never so where renames
// cannot stop half-way).
bool AreLinksOfOneFile(const char* a, const char* b);

// The last part of the existing `path` as its folder spells it, in `part`
// (`size` bytes, the NUL included). Where names are blind to letters' case
// (Windows) it may differ from `path`'s own last part: `path` "readme.txt"
// may find "README.TXT"; where the two are one spelling, `path`'s own bytes
// (code page 932 has two codes for a few characters). False, `part` unset,
// when nothing stands there or
// the system cannot say; and where names are spelled one way only (POSIX),
// where an existing file's spelling is `path`'s own.
bool ReadSpellingOnDisk(const char* path, char* part, int32_t size);

// What tells one file of the computer from every other: its volume and its
// index there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Sets `*identity` for the file or link (never followed) under `path` where
// one entry of a folder may answer to names that no rule of letters tells
// apart (Windows: the 8.3 short name "LONGFI~1.TXT" that it makes for
// "LongFileName.txt"). False when nothing stands there, the system cannot
// say, or every name is an entry of its own (POSIX: a second name of a file
// is a link, which a rename of the first leaves where it is).
bool IdentifyFile(const char* path, FileIdentity* identity);

// Deletes a file if there is one: 0 when it is gone or was never there (also
// when the name cannot exist: a part of it is a file, or it is too long), -1
// when it is there and stays.
int32_t RemoveIfPresent(const char* path, const HoldWait& wait, FileError* error);

// What stands under a name. Links are never followed, but on POSIX systems
// a link to a FIFO, a device or a socket counts as what it points to
// (kPathOther): reading through it could wait for ever.
enum PathKind : int32_t {
  // Surely nothing: the name is free, or it cannot exist (a part of it is a
  // file, or it is too long for the system).
  kPathAbsent = 0,
  kPathFile = 1,
  kPathFolder = 2,
  kPathLink = 3,   // a symbolic link (or another reparse point), dangling or not
  kPathOther = 4,  // a FIFO, a device or a socket
  // The system could not tell (no right to look into a folder, a failing
  // disk): `error` says why.
  kPathUnknown = -1,
};
PathKind ProbePath(const char* path, FileError* error = nullptr);

// Opens `path` as OpenFileStream does, or makes it as CreateFileStream does,
// waiting while another program holds it. Null on failure.
FileStream* OpenFileStreamWaiting(const char* path, int32_t forReading, const HoldWait& wait, FileError* error);
FileStream* CreateFileStreamWaiting(const char* path, const HoldWait& wait, FileError* error);

// Waits while another program holds the existing file `path` so that it
// could not be renamed or deleted: 0 once it can be (at once where files are
// never held), -1 when the wait gives up.
int32_t WaitUntilTakeable(const char* path, const HoldWait& wait, FileError* error);

// Forces the folder that holds `path` (its entries: files made, renamed or
// deleted in it) onto the disk. 0 (also when there is no such folder) or -1.
// Where renames are written through (Windows), 0 at once.
int32_t SyncFolderOf(const char* path, FileError* error);

// True when `path` names an existing file or folder.
bool PathExists(const char* path);

// True when `path` names an existing folder.
bool IsFolder(const char* path);

// False when the system would refuse to write to `path` (a file, or a folder
// to make files in): no right to, or a file system mounted read-only; the
// reason in `error`. Nothing is written. Where the system cannot say
// beforehand (a folder on Windows), true.
bool CanWriteTo(const char* path, FileError* error);

// True when the system takes `path` whole: on Windows at most MAX_PATH - 1
// characters (a double-byte character counts one), elsewhere PATH_MAX - 1
// bytes.
bool FitsPathLimit(const char* path);

// The folder part of `path` (up to its last separator, double-byte aware),
// or null when `path` has none or memory runs out.
HeapText FolderOfPath(const char* path);

// A file held open for this process alone: while it is held, every other
// attempt to open it, from this process or another, fails as busy. The hold
// ends when the file is closed or the process ends in any way (also when it is
// killed), so that it never outlives its run. The file itself stays on the
// disk unless CloseExclusiveFile is asked to remove it.
constexpr intptr_t kNoExclusiveFile = -1;
enum ExclusiveOpenResult : int32_t {
  kExclusiveOpened = 0,
  kExclusiveBusy = 1,     // another holder has it
  kExclusiveMissing = 2,  // nothing under the name (OpenHeldFileToRead only)
  // Something else stands under the name, which stays as it is: a link (never
  // followed), or a folder, a FIFO, a device, or a file that has a second
  // name (which may lie outside the folder).
  kExclusiveIsLink = 3,
  kExclusiveNotAFile = 4,
  kExclusiveFailed = -1,  // it could not be opened or created: see the error
};

// Opens `path` for reading and writing, creating it empty when missing, and
// holds it. `*handle` is set only with kExclusiveOpened.
ExclusiveOpenResult OpenExclusiveFile(const char* path, intptr_t* handle, FileError* error);

// Opens an existing `path` for reading only, as a file that a run may hold:
// kExclusiveBusy while one does, kExclusiveMissing when there is none. The
// handle (kExclusiveOpened only) is read and closed like an exclusive one;
// nothing is made or changed.
ExclusiveOpenResult OpenHeldFileToRead(const char* path, intptr_t* handle, FileError* error);

// The file's size, or -1.
int64_t ExclusiveFileSize(intptr_t handle, FileError* error);

// Reads `size` bytes at `offset`. 0, or -1 when they are not all there.
int32_t ReadExclusiveFile(intptr_t handle, int64_t offset, void* data, uint32_t size, FileError* error);

// Writes `size` bytes at `offset` and forces them onto the disk before it
// returns. 0 or -1.
int32_t WriteExclusiveFile(intptr_t handle, int64_t offset, const void* data, uint32_t size, FileError* error);

// Cuts the file to `size` bytes and forces that onto the disk. 0 or -1.
int32_t TruncateExclusiveFile(intptr_t handle, int64_t size, FileError* error);

// Ends the hold. With `remove`, the file is emptied first and deleted
// (waiting as `wait` says), so that a run that opens it in between finds
// nothing in it.
void CloseExclusiveFile(intptr_t handle, const char* path, bool remove, const HoldWait& wait);

// A short text for a FileError's code, in `buffer` (which it returns), in Shift-JIS like the engine's other texts.
const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize);
