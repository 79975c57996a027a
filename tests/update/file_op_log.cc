/*
 * Records what the program does to files below one folder by standing between it and the C
 * library. Each wrapper makes the real call, and when that succeeds it passes the outcome to the
 * current Recording, which turns it into a FileOp and keeps its own picture of names, contents and
 * open descriptors. StartFileLog creates that Recording and StopFileLog takes its log and drops
 * it; without one, the wrappers log nothing. One mutex guards the Recording and the refusal
 * switch.
 */
#include "tests/update/file_op_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
// With the linker's --wrap, a call to open lands in __wrap_open, and __real_open is the C
// library's own function. Code that runs under the mutex must use these names, as a wrapped call
// would try to take the lock again.
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_close(int fd);
int __real_fclose(FILE* file);
int __real_fflush(FILE* file);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_pwrite64(int fd, const void* data, size_t size, off64_t offset);
int __real_ftruncate(int fd, off_t size);
int __real_ftruncate64(int fd, off64_t size);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
}

namespace {

namespace fs = std::filesystem;

// A descriptor open on a logged file: which file, and the name it was opened by.
struct OpenFile {
  int32_t file;
  // Not changed by a later rename, so a write after it is still logged under the opening name; the
  // number tells which file it is.
  std::string path;
};

// Files are known by number, an index into held_, and names only point to numbers. A number is
// never given out twice, so a file that was replaced or unlinked while still open keeps its own
// contents apart from the file that took its name.
class Recording {
 public:
  Recording(const std::string& folder, Files start, std::vector<std::string> folders)
      : root_(fs::path(folder).lexically_normal()) {
    log_.start = std::move(start);
    log_.folders = std::move(folders);
    for (const auto& [name, bytes] : log_.start) {
      // The size before the push is the number of the file pushed next: with three files at the
      // start they get 0, 1 and 2, and the first one created gets 3.
      names_[name] = static_cast<int32_t>(held_.size());
      held_.push_back(bytes);
    }
  }

  FileLog TakeLog() { return std::move(log_); }
  size_t Size() const { return log_.ops.size(); }

  // The path of `path` relative to the folder ("" for the folder itself), or
  // false when it lies outside.
  bool Inside(const char* path, std::string* relative) const {
    if (path == nullptr) return false;
    // Works on the text of the path alone and resolves no symbolic links. Below /tmp/a, the path
    // /tmp/a/data/../x.txt gives "x.txt" and /tmp/b gives "../b", which is outside. A relative
    // path against an absolute root gives an empty result and counts as outside too.
    const fs::path inside = fs::path(path).lexically_normal().lexically_relative(root_);
    const std::string text = inside.generic_string();
    // Tests for "../" with its slash, so that a file whose name merely begins with two dots still
    // counts as inside.
    if (text.empty() || text == ".." || text.rfind("../", 0) == 0) return false;
    // Named as the engine names it (Shift-JIS), as the test's states are.
    *relative = text == "." ? "" : EngineNameBelow(text);
    return true;
  }

  // `fd` has just been opened as `path`, which did not exist before unless
  // `existed`.
  void Opened(int fd, const std::string& path, bool existed) {
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    // A folder's descriptor is kept only so that a later fsync on it can be logged with its path.
    if (S_ISDIR(info.st_mode)) {
      folders_[fd] = path;
      return;
    }
    int32_t file;
    if (!existed) {
      file = static_cast<int32_t>(held_.size());
      held_.emplace_back();
      names_[path] = file;
      Add(FileOp::kCreate, path, std::string(), file);
    } else {
      const auto named = names_.find(path);
      if (named == names_.end()) return;
      file = named->second;
    }
    files_[fd] = OpenFile{file, path};
    // An existing file opened with O_TRUNC has already lost its bytes, which is logged here as a
    // write of 0 bytes. A new file is empty, as is its entry in held_, so nothing more than its
    // creation is logged.
    Written(fd);
  }

  void Closed(int fd) {
    files_.erase(fd);
    folders_.erase(fd);
  }

  // Notes the bytes of the file open as `fd` when they changed.
  void Written(int fd) {
    const auto open = files_.find(fd);
    if (open == files_.end()) return;
    // Reads the whole file again instead of following the call's arguments, so partial writes,
    // truncation and flushed streams are all handled alike, and each entry holds the full
    // contents. A call that leaves the bytes as they were adds no entry.
    std::vector<uint8_t> bytes = ReadThrough(fd);
    if (bytes == held_[open->second.file]) return;
    held_[open->second.file] = bytes;
    Add(FileOp::kWrite, open->second.path, std::string(), open->second.file).bytes = std::move(bytes);
  }

  // `fd` has just been forced to the disk.
  void Synced(int fd) {
    const auto folder = folders_.find(fd);
    if (folder != folders_.end()) {
      Add(FileOp::kSyncFolder, folder->second, std::string(), -1);
      return;
    }
    const auto open = files_.find(fd);
    if (open == files_.end()) return;
    // Unlike a write, a sync is logged even when the bytes are unchanged, because it is the
    // forcing that counts. Reading again also picks up bytes that reached the system without a
    // noted call.
    held_[open->second.file] = ReadThrough(fd);
    Add(FileOp::kSyncFile, open->second.path, std::string(), open->second.file).bytes = held_[open->second.file];
  }

  // `from` has just been renamed to `to` (kRename) or linked as `to` (kLink).
  void Moved(FileOp::Kind kind, const std::string& from, const std::string& to) {
    const auto named = names_.find(from);
    const int32_t file = named == names_.end() ? -1 : named->second;
    // Takes the name away from any file that had it. After a link both names lead to one number;
    // after a rename only the new one does.
    names_[to] = file;
    if (kind == FileOp::kRename) names_.erase(from);
    Add(kind, from, to, file);
  }

  void Unlinked(const std::string& path) {
    names_.erase(path);
    Add(FileOp::kUnlink, path, std::string(), -1);
  }

 private:
  // The reference points into log_.ops and holds only until the next Add, so callers fill in the
  // bytes at once.
  FileOp& Add(FileOp::Kind kind, const std::string& path, const std::string& to, int32_t file) {
    FileOp op;
    op.kind = kind;
    op.path = path;
    op.to = to;
    op.file = file;
    log_.ops.push_back(std::move(op));
    return log_.ops.back();
  }

  // The bytes of the file open as `fd`, read through a descriptor of its own
  // (the engine's may be open for writing only).
  static std::vector<uint8_t> ReadThrough(int fd) {
    std::vector<uint8_t> bytes;
    // Opening the /proc entry gives a new open file with its own offset, so the engine's position
    // does not move, and it works even when the file's name has changed or gone.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = __real_open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) return bytes;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    __real_close(reader);
    return bytes;
  }

  fs::path root_;
  FileLog log_;
  std::map<std::string, int32_t> names_;    // the file under each name, as things stand
  std::vector<std::vector<uint8_t>> held_;  // each file's bytes as last noted
  std::map<int, OpenFile> files_;           // descriptors open on logged files
  std::map<int, std::string> folders_;      // descriptors open on folders below the logged one
};

std::mutex mutex;
std::unique_ptr<Recording> recording;  // guarded by `mutex`
bool refuseNoReplace = false;          // guarded by `mutex`

// Runs `call` (a wrapped call that returns `fail` on failure) and, when it
// succeeded, `note` with the recording under the lock, keeping the call's
// errno.
template <typename Result, typename Call, typename Note>
Result Noted(Result fail, Call call, Note note) {
  // Held over both the call and its note, so that the log's order is the order in which the calls
  // took effect, also between threads.
  std::lock_guard<std::mutex> lock(mutex);
  const Result result = call();
  if (result != fail && recording) {
    // The note makes system calls of its own, which could overwrite the errno that the caller may
    // look at.
    const int saved = errno;
    note(*recording, result);
    errno = saved;
  }
  return result;
}

template <typename Real>
int OpenNoted(Real real, const char* path, int flags, mode_t mode) {
  // Whether the name existed must be found out before the call, since afterwards a created file
  // looks like any other. The inner block gives up the lock first because Noted takes it again and
  // the mutex is not recursive.
  std::string name;
  bool existed = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording || !recording->Inside(path, &name)) return real(path, flags, mode);
    struct stat info;
    existed = lstat(path, &info) == 0;
  }
  return Noted(
      -1, [&] { return real(path, flags, mode); }, [&](Recording& r, int fd) { r.Opened(fd, name, existed); });
}

mode_t ModeOf(int flags, va_list args) {
  // The mode argument is there only when a file may be created, and reading an absent one is
  // undefined. O_TMPFILE contains the bits of O_DIRECTORY, so all its bits are compared; a plain
  // test for non-zero would also match an ordinary open of a folder.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Both names inside the logged folder, or false.
bool BothInside(const char* from, const char* to, std::string* fromName, std::string* toName) {
  std::lock_guard<std::mutex> lock(mutex);
  return recording && recording->Inside(from, fromName) && recording->Inside(to, toName);
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenNoted(__real_open, path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenNoted(__real_open64, path, flags, mode);
}

int __wrap_close(int fd) {
  std::lock_guard<std::mutex> lock(mutex);
  // Forgotten before the real close, under the same lock, so that a wrapped open that is given the
  // same number next is not mixed up with the old file.
  if (recording) recording->Closed(fd);
  return __real_close(fd);
}

int __wrap_fclose(FILE* file) {
  std::lock_guard<std::mutex> lock(mutex);
  // fileno needs a live stream, so the descriptor must be asked for before the real fclose.
  if (recording && file != nullptr) recording->Closed(fileno(file));
  return __real_fclose(file);
}

int __wrap_fflush(FILE* file) {
  return Noted(
      EOF, [&] { return __real_fflush(file); },
      [&](Recording& r, int) {
        // A null stream means flushing all streams, which gives no single descriptor to look at.
        if (file != nullptr) r.Written(fileno(file));
      });
}

int __wrap_fsync(int fd) {
  return Noted(
      -1, [&] { return __real_fsync(fd); }, [&](Recording& r, int) { r.Synced(fd); });
}

int __wrap_fdatasync(int fd) {
  return Noted(
      -1, [&] { return __real_fdatasync(fd); }, [&](Recording& r, int) { r.Synced(fd); });
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
  // The result type is given outright because -1 alone would not match the ssize_t that the call
  // returns, and an int could not hold every count.
  return Noted<ssize_t>(
      -1, [&] { return __real_pwrite(fd, data, size, offset); }, [&](Recording& r, ssize_t) { r.Written(fd); });
}

ssize_t __wrap_pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  return Noted<ssize_t>(
      -1, [&] { return __real_pwrite64(fd, data, size, offset); }, [&](Recording& r, ssize_t) { r.Written(fd); });
}

int __wrap_ftruncate(int fd, off_t size) {
  return Noted(
      -1, [&] { return __real_ftruncate(fd, size); }, [&](Recording& r, int) { r.Written(fd); });
}

int __wrap_ftruncate64(int fd, off64_t size) {
  return Noted(
      -1, [&] { return __real_ftruncate64(fd, size); }, [&](Recording& r, int) { r.Written(fd); });
}

int __wrap_rename(const char* from, const char* to) {
  std::string fromName, toName;
  if (!BothInside(from, to, &fromName, &toName)) return __real_rename(from, to);
  return Noted(
      -1, [&] { return __real_rename(from, to); },
      [&](Recording& r, int) { r.Moved(FileOp::kRename, fromName, toName); });
}

// Only names that the current folder or an absolute path places, and no
// exchange, are logged: the engine makes no other kind.
int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Comes before any look at the paths, so the refusal holds for every folder and also while no
    // log is running.
    if (refuseNoReplace && (flags & RENAME_NOREPLACE) != 0) {
      errno = EINVAL;
      return -1;
    }
  }
  std::string fromName, toName;
  const bool placed = (fromFolder == AT_FDCWD || from[0] == '/') && (toFolder == AT_FDCWD || to[0] == '/');
  if (!placed || (flags & RENAME_EXCHANGE) != 0 || !BothInside(from, to, &fromName, &toName)) {
    return __real_renameat2(fromFolder, from, toFolder, to, flags);
  }
  return Noted(
      -1, [&] { return __real_renameat2(fromFolder, from, toFolder, to, flags); },
      [&](Recording& r, int) { r.Moved(FileOp::kRename, fromName, toName); });
}

int __wrap_link(const char* from, const char* to) {
  std::string fromName, toName;
  if (!BothInside(from, to, &fromName, &toName)) return __real_link(from, to);
  return Noted(
      -1, [&] { return __real_link(from, to); }, [&](Recording& r, int) { r.Moved(FileOp::kLink, fromName, toName); });
}

int __wrap_unlink(const char* path) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording || !recording->Inside(path, &name)) return __real_unlink(path);
  }
  return Noted(
      -1, [&] { return __real_unlink(path); }, [&](Recording& r, int) { r.Unlinked(name); });
}

}  // extern "C"

void StartFileLog(const std::string& folder) {
  std::vector<std::string> folders = {""};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) continue;
    folders.push_back(EngineNameBelow(entry.path().lexically_relative(folder).generic_string()));
  }
  // Taken before the lock, because reading the files may itself go through the wrapped calls,
  // which wait for the same mutex.
  Files start = SnapshotFolder(folder);
  std::lock_guard<std::mutex> lock(mutex);
  recording = std::make_unique<Recording>(folder, std::move(start), std::move(folders));
}

void RefuseNoReplaceRenames(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex);
  refuseNoReplace = refuse;
}

size_t FileLogSize() {
  std::lock_guard<std::mutex> lock(mutex);
  return recording ? recording->Size() : 0;
}

FileLog StopFileLog() {
  std::lock_guard<std::mutex> lock(mutex);
  // With no log running this gives an empty one. TakeLog moves the contents out, so the Recording
  // is of no further use and is dropped while the lock is still held.
  FileLog log = recording ? recording->TakeLog() : FileLog();
  recording.reset();
  return log;
}

std::string DescribeFileOp(const FileOp& op) {
  const std::string name = op.path.empty() ? std::string("the top folder") : op.path;
  switch (op.kind) {
    case FileOp::kCreate:
      return "create " + name;
    case FileOp::kRename:
      return "rename " + name + " to " + op.to;
    case FileOp::kLink:
      return "link " + name + " as " + op.to;
    case FileOp::kUnlink:
      return "unlink " + name;
    case FileOp::kWrite:
      return "write " + name + " (" + std::to_string(op.bytes.size()) + " bytes)";
    case FileOp::kSyncFile:
      return "fsync " + name + " (" + std::to_string(op.bytes.size()) + " bytes)";
    case FileOp::kSyncFolder:
      return "fsync the folder " + name;
  }
  // Reached only by a kind outside the enumeration, as each listed one returns above.
  return "?";
}
