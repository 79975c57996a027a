#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "stream/sjis_utf8_posix.h"
#include "update/file_system.h"
#include "update/hold_wait.h"
#include "update/sjis_path.h"

// Paths come in as Shift-JIS bytes and reach the system in UTF-8, the form
// the disk keeps names in (Utf8FromSjis): every call below converts first, and
// a path that has no such form fails with EILSEQ.

namespace {

// Notes errno in `error` (may be null) and gives -1.
int32_t Failed(FileError* error) {
  if (error != nullptr) error->code = errno;
  return -1;
}

// Errors that say a name cannot exist: a part of it is a file, or it is
// longer than the system takes.
bool CannotExist(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The calls below take paths in the disk's form (UTF-8), converted once by
// their callers.

// Forces the entries of `folder` (null: the current folder) to the disk.
int32_t SyncFolderOnDisk(const char* folder, FileError* error) {
  const int fd = open(folder != nullptr ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that is not there holds nothing to force.
  if (fd < 0) return CannotExist(errno) ? 0 : Failed(error);
  const int result = fsync(fd);
  const int saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? 0 : Failed(error);
}

int32_t RenameOnDiskNoReplace(const char* from, const char* to, FileError* error) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return Failed(error);
#endif
  // Without renameat2: a hard link fails when `to` exists, which is the
  // no-replace rule; the old name then goes, once the new one is on the disk
  // (its folder may be another, whose entries are forced on their own).
  if (link(from, to) != 0) return Failed(error);
  const HeapText folder = FolderOfPath(to);  // "/" is "/" in UTF-8 too
  if (SyncFolderOnDisk(folder.get(), error) != 0 || unlink(from) != 0) {
    const int saved = errno;
    unlink(to);
    errno = saved;
    return Failed(error);
  }
  return 0;
}

bool ShareOneInode(const char* a, const char* b) {
  struct stat first, second;
  return lstat(a, &first) == 0 && lstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// What stands under `path` for a hold: a file with one name, or what else.
ExclusiveOpenResult ClassifyHeldFile(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return kExclusiveIsLink;
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return kExclusiveNotAFile;
  return kExclusiveOpened;
}

// Opens `path` with `flags` (never following a link, never waiting on a
// FIFO) and takes the lock `lockKind` on it without waiting. A holder deletes
// the file while it still holds it; a run that opened the old file just before
// then holds a file without a name. It opens the name again until the file it
// holds is the one the name gives.
ExclusiveOpenResult OpenAndLock(const char* sjisPath, int flags, int lockKind, intptr_t* handle, FileError* error) {
  const Utf8Text onDisk = Utf8FromSjis(sjisPath);
  if (!onDisk) {
    Failed(error);
    return kExclusiveFailed;
  }
  const char* path = onDisk.get();
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Whatever is not a plain file is judged before it is opened: opening a
    // device may do something.
    struct stat before;
    if (lstat(path, &before) == 0) {
      const ExclusiveOpenResult judged = ClassifyHeldFile(before);
      if (judged != kExclusiveOpened) return judged;
    } else if (!CannotExist(errno)) {
      Failed(error);
      return kExclusiveFailed;
    } else if ((flags & O_CREAT) == 0) {
      return kExclusiveMissing;
    }
    const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == ELOOP) return kExclusiveIsLink;
      if (errno == EISDIR) return kExclusiveNotAFile;
      if (errno == ENOENT && (flags & O_CREAT) == 0) return kExclusiveMissing;
      Failed(error);
      return kExclusiveFailed;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      Failed(error);
      close(fd);
      return kExclusiveFailed;
    }
    const ExclusiveOpenResult judged = ClassifyHeldFile(held);
    if (judged != kExclusiveOpened) {
      close(fd);
      return judged;
    }
    if (flock(fd, lockKind | LOCK_NB) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      if (saved == EWOULDBLOCK) return kExclusiveBusy;
      Failed(error);
      return kExclusiveFailed;
    }
    if (lstat(path, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      *handle = fd;
      return kExclusiveOpened;
    }
    close(fd);
  }
  errno = EAGAIN;
  Failed(error);
  return kExclusiveFailed;
}

}  // namespace

HeapText JoinInstallPath(const char* installDir, const char* name) {
  const char* dir = installDir != nullptr ? installDir : "";
  const size_t dirLength = strlen(dir), nameLength = strlen(name);
  // The folder is a path of this system, where "\" is a character of a name
  // and no separator: "inst\" is the folder of that name, never "inst".
  const bool needsSeparator = dirLength > 0 && dir[dirLength - 1] != '/';
  HeapText path(static_cast<char*>(malloc(dirLength + 1 + nameLength + 1)));
  if (!path) return path;
  char* p = path.get();
  memcpy(p, dir, dirLength);
  p += dirLength;
  if (needsSeparator) *p++ = '/';
  for (size_t i = 0; i < nameLength; ++i) {
    const char c = name[i];
    if (IsSjisLeadByte(static_cast<uint8_t>(c)) && i + 1 < nameLength) {
      *p++ = c;
      *p++ = name[++i];
    } else {
      *p++ = c == '\\' ? '/' : c;
    }
  }
  *p = '\0';
  return path;
}

// Files are not held on POSIX systems: nothing waits, and `wait` is not used.
int32_t RenameNoReplace(const char* from, const char* to, const HoldWait& /*wait*/, FileError* error) {
  const Utf8Text fromOnDisk = Utf8FromSjis(from), toOnDisk = Utf8FromSjis(to);
  if (!fromOnDisk || !toOnDisk) return Failed(error);
  return RenameOnDiskNoReplace(fromOnDisk.get(), toOnDisk.get(), error);
}

int32_t MoveAsideForReplacement(const char* from, const char* to, const HoldWait& /*wait*/, FileError* error) {
  const Utf8Text fromOnDisk = Utf8FromSjis(from), toOnDisk = Utf8FromSjis(to);
  if (!fromOnDisk || !toOnDisk) return Failed(error);
  struct stat info;
  if (lstat(fromOnDisk.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) {
    errno = EACCES;
    return Failed(error);
  }
  return RenameOnDiskNoReplace(fromOnDisk.get(), toOnDisk.get(), error);
}

int32_t ReplaceFileWith(const char* from, const char* to, const HoldWait& /*wait*/, FileError* error) {
  // rename() between two names of one file does nothing: the extra name goes.
  const Utf8Text fromOnDisk = Utf8FromSjis(from), toOnDisk = Utf8FromSjis(to);
  if (!fromOnDisk || !toOnDisk) return Failed(error);
  if (ShareOneInode(fromOnDisk.get(), toOnDisk.get())) return unlink(fromOnDisk.get()) == 0 ? 0 : Failed(error);
  return rename(fromOnDisk.get(), toOnDisk.get()) == 0 ? 0 : Failed(error);
}

bool AreLinksOfOneFile(const char* a, const char* b) {
  const Utf8Text aOnDisk = Utf8FromSjis(a), bOnDisk = Utf8FromSjis(b);
  return aOnDisk && bOnDisk && ShareOneInode(aOnDisk.get(), bOnDisk.get());
}

int32_t RemoveIfPresent(const char* path, const HoldWait& /*wait*/, FileError* error) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) return Failed(error);
  return unlink(onDisk.get()) == 0 || CannotExist(errno) ? 0 : Failed(error);
}

FileStream* OpenFileStreamWaiting(const char* path, int32_t forReading, const HoldWait& /*wait*/, FileError* error) {
  return OpenFileStream(path, forReading, error);
}

FileStream* CreateFileStreamWaiting(const char* path, const HoldWait& /*wait*/, FileError* error) {
  return CreateFileStream(path, error);
}

int32_t WaitUntilTakeable(const char* /*path*/, const HoldWait& /*wait*/, FileError* /*error*/) { return 0; }

bool DescribeFileHolder(const char* /*path*/, char* name, int32_t nameSize) {
  if (nameSize > 0) name[0] = '\0';
  return false;
}

int32_t SyncFolderOf(const char* path, FileError* error) {
  HeapText folder = FolderOfPath(path);
  const Utf8Text onDisk = Utf8FromSjis(folder ? folder.get() : ".");
  if (!onDisk) return Failed(error);
  return SyncFolderOnDisk(onDisk.get(), error);
}

namespace {

class MonotonicClock : public WaitClock {
 public:
  uint64_t NowMilliseconds() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }
  void Sleep(uint32_t milliseconds) override {
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

WaitClock* SystemWaitClock() {
  static MonotonicClock clock;
  return &clock;
}

PathKind ProbePath(const char* path, FileError* error) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  if (!onDisk) {
    Failed(error);
    return kPathUnknown;
  }
  struct stat info;
  if (lstat(onDisk.get(), &info) != 0) {
    if (CannotExist(errno)) return kPathAbsent;
    Failed(error);
    return kPathUnknown;
  }
  if (S_ISREG(info.st_mode)) return kPathFile;
  if (S_ISDIR(info.st_mode)) return kPathFolder;
  if (S_ISLNK(info.st_mode)) {
    // The engine moves a link and never writes through it, but it reads
    // through one: a link to a FIFO, a device or a socket is in the way as
    // they are (reading one may wait for ever).
    struct stat target;
    if (stat(onDisk.get(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) return kPathOther;
    return kPathLink;
  }
  return kPathOther;
}

bool CanWriteTo(const char* path, FileError* error) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  return (onDisk && access(onDisk.get(), W_OK) == 0) || (Failed(error), false);
}

// The system counts the UTF-8 bytes. A path without a UTF-8 form fits: the
// call that takes it says why it fails.
bool FitsPathLimit(const char* path) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  return strlen(onDisk ? onDisk.get() : path) < PATH_MAX;
}

HeapText FolderOfPath(const char* path) {
  const char* last = strrchr(path, '/');  // "/" is never a second byte
  if (last == nullptr) return HeapText();
  const size_t length = last == path ? 1 : static_cast<size_t>(last - path);
  HeapText folder(static_cast<char*>(malloc(length + 1)));
  if (!folder) return folder;
  memcpy(folder.get(), path, length);
  folder.get()[length] = '\0';
  return folder;
}

bool PathExists(const char* path) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  struct stat info;
  return onDisk && stat(onDisk.get(), &info) == 0;
}

bool IsFolder(const char* path) {
  const Utf8Text onDisk = Utf8FromSjis(path);
  struct stat info;
  return onDisk && stat(onDisk.get(), &info) == 0 && S_ISDIR(info.st_mode);
}

ExclusiveOpenResult OpenExclusiveFile(const char* path, intptr_t* handle, FileError* error) {
  return OpenAndLock(path, O_RDWR | O_CREAT, LOCK_EX, handle, error);
}

ExclusiveOpenResult OpenHeldFileToRead(const char* path, intptr_t* handle, FileError* error) {
  // A shared lock waits for no one and keeps no one out but a holder.
  return OpenAndLock(path, O_RDONLY, LOCK_SH, handle, error);
}

int64_t ExclusiveFileSize(intptr_t handle, FileError* error) {
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) != 0) return Failed(error);
  return info.st_size;
}

int32_t ReadExclusiveFile(intptr_t handle, int64_t offset, void* data, uint32_t size, FileError* error) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pread(static_cast<int>(handle), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? -1 : Failed(error);
    p += n;
    offset += n;
    size -= static_cast<uint32_t>(n);
  }
  return 0;
}

int32_t WriteExclusiveFile(intptr_t handle, int64_t offset, const void* data, uint32_t size, FileError* error) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(static_cast<int>(handle), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(error);
    p += n;
    offset += n;
    size -= static_cast<uint32_t>(n);
  }
  return fsync(static_cast<int>(handle)) == 0 ? 0 : Failed(error);
}

int32_t TruncateExclusiveFile(intptr_t handle, int64_t size, FileError* error) {
  const int fd = static_cast<int>(handle);
  return ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0 ? 0 : Failed(error);
}

void CloseExclusiveFile(intptr_t handle, const char* path, bool remove, const HoldWait& /*wait*/) {
  // Deleted while still held: whoever opens the name afterwards makes a new file.
  if (remove) {
    const Utf8Text onDisk = Utf8FromSjis(path);
    if (onDisk) unlink(onDisk.get());
  }
  close(static_cast<int>(handle));
}

const char* DescribeFileError(int32_t error, char* buffer, int32_t bufferSize) {
  snprintf(buffer, static_cast<size_t>(bufferSize), "%s", strerror(error));
  return buffer;
}
