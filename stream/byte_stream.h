// Byte streams: the little-endian reader/writer family through which every file
// and memory image is read and written.
//
// A stream is either for reading or for writing, as Open/Attach set it. The four
// read operations on a writing stream and the four write operations on a reading
// stream do nothing and return -1. Integers are little-endian, lowest byte first.
// Scalar reads return the value as a signed 32-bit integer, so a stored
// 0xFFFFFFFF and the end-of-data result -1 are the same value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/file_error.h"

// What a stream is opened or attached for.
enum StreamMode : int32_t {
  kForWriting = 0,
  kForReading = 1,
};

// Where Seek counts from.
enum SeekOrigin : int32_t {
  kSeekFromStart = 0,
  kSeekFromEnd = 1,
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Nonzero once the stream has run into the end of its data, 0 before, -1 when
  // nothing is open or attached.
  virtual int32_t IsEof() = 0;
  // Moves to `offset` from the start (kSeekFromStart), or from the end when
  // the low byte of `fromEnd` is nonzero (kSeekFromEnd). 0 on success, -1 on
  // failure.
  virtual int32_t Seek(int32_t offset, int32_t fromEnd) = 0;
  virtual int32_t Tell() = 0;
  virtual int32_t ReadU8() = 0;
  virtual int32_t ReadU16() = 0;
  virtual int32_t ReadU32() = 0;
  // Copies up to `count` bytes into `dest`; returns how many were copied, 0 at
  // the end of the data, -1 in the wrong mode or for a negative count.
  virtual int32_t Read(void* dest, int32_t count) = 0;
  virtual int32_t WriteU8(int32_t value) = 0;
  virtual int32_t WriteU16(int32_t value) = 0;
  virtual int32_t WriteU32(int32_t value) = 0;
  // Writes up to `count` bytes from `src`; returns how many were written.
  virtual int32_t Write(const void* src, int32_t count) = 0;

  // For a reading stream whose data lies in memory: the address of the bytes
  // from the position to the end of the data, with their count in `*count`,
  // so that a reader can parse them where they lie. Null and a count of 0 for
  // a stream in a file, a writing stream, or one with nothing attached. The
  // bytes stay valid as long as the stream's block; looking at them does not
  // move the position (Seek past what was used).
  virtual const uint8_t* RemainingInMemory(uint32_t* count) = 0;
  // For a writing stream in memory: the address of the room from the position
  // to the end of its block, with its size in `*count`, so that a writer can
  // fill it in place. Null and a count of 0 for a stream in a file, a reading
  // stream, or one with nothing attached. Filling it does not move the
  // position (Seek past what was written).
  virtual uint8_t* RoomInMemory(uint32_t* count) = 0;
};

// A stream over a C-runtime file opened "rb" or "wb". It owns the FILE and
// closes it when deleted. Its calls that can fail for the system's reasons
// (Open, Create, Sync, Close) fill the FileError they are handed (may be
// null): the system's code as the failing call left it. It has no buffer of its own beyond the C runtime's.
// Scalar reads past the end of the file give 0xFF for each missing byte; scalar
// writes report no error (only Write shows a short write, in its count).
class FileStream : public ByteStream {
 public:
  FileStream() = default;
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int32_t IsEof() override;
  int32_t Seek(int32_t offset, int32_t fromEnd) override;
  int32_t Tell() override;
  int32_t ReadU8() override;
  int32_t ReadU16() override;
  int32_t ReadU32() override;
  int32_t Read(void* dest, int32_t count) override;
  int32_t WriteU8(int32_t value) override;
  int32_t WriteU16(int32_t value) override;
  int32_t WriteU32(int32_t value) override;
  int32_t Write(const void* src, int32_t count) override;
  // A file's bytes are not in memory: both give null.
  const uint8_t* RemainingInMemory(uint32_t* count) override;
  uint8_t* RoomInMemory(uint32_t* count) override;

  // Closes the open file, if any, then opens `path` (Shift-JIS bytes, in the
  // system's own form at its edge: OpenSystemFile) with "rb" or "wb". 0 if a
  // file was opened, -1 if not (`error`, when not null, says why).
  virtual int32_t Open(const char* path, int32_t forReading, FileError* error = nullptr);

  // Closes the open file, if any, then makes `path` as a new empty file for
  // writing. 0, or -1 when anything stands under the name already: a file, a
  // folder or a link, which is never followed. Nothing that was there is
  // opened or changed.
  int32_t Create(const char* path, FileError* error = nullptr);

  // Flushes and closes the file. 0 when every byte written so far reached the
  // file, -1 when the flush or the close failed, or an earlier write did (then
  // with code 0: the system's code went with that write). A writer checks this
  // before it trusts the file to be complete.
  int32_t Close(FileError* error = nullptr);

  // Forces every byte written so far onto the disk: the C runtime's buffer to
  // the system, then the system's to the device. 0, or -1 when either step
  // failed or the stream is not an open writing stream (code 0). A writer that
  // replaces a file with this one calls it before Close.
  int32_t Sync(FileError* error = nullptr);

  FILE* file = nullptr;
  uint8_t forReading = 1;
};

// A stream over a block of memory that the caller owns and keeps alive. It never
// allocates, grows or frees the block. Scalar reads and writes that do not fit
// return -1 and leave `position` where it was; Read and Write move what fits.
class MemoryStream : public ByteStream {
 public:
  MemoryStream() = default;

  int32_t IsEof() override;
  int32_t Seek(int32_t offset, int32_t fromEnd) override;
  int32_t Tell() override;
  int32_t ReadU8() override;
  int32_t ReadU16() override;
  int32_t ReadU32() override;
  int32_t Read(void* dest, int32_t count) override;
  int32_t WriteU8(int32_t value) override;
  int32_t WriteU16(int32_t value) override;
  int32_t WriteU32(int32_t value) override;
  int32_t Write(const void* src, int32_t count) override;
  const uint8_t* RemainingInMemory(uint32_t* count) override;
  uint8_t* RoomInMemory(uint32_t* count) override;

  // Points the stream at `size` bytes of `block` and rewinds it. Always 0.
  virtual int32_t Attach(void* block, uint32_t size, int32_t forReading);
  // The same for reading bytes that the caller keeps unchanged: a reading
  // stream never writes to its block.
  int32_t AttachForReading(const void* block, uint32_t size) {
    return Attach(const_cast<void*>(block), size, kForReading);
  }

  uint8_t* buffer = nullptr;
  uint32_t position = 0;
  uint32_t size = 0;
  uint8_t forReading = 1;

 private:
  uint8_t* RestOfBlock(bool reading, uint32_t* count);
};

// Opens `path` as a new FileStream; the caller deletes it. Null when the file
// does not open (`error` says why) or memory runs out.
FileStream* OpenFileStream(const char* path, int32_t forReading, FileError* error = nullptr);

// Makes `path` as a new file (FileStream::Create) in a new FileStream; the
// caller deletes it. Null when the file cannot be made (`error` says why) or
// memory runs out.
FileStream* CreateFileStream(const char* path, FileError* error = nullptr);

// A new MemoryStream attached to `block`; the caller deletes it (the block stays
// the caller's). Null only when memory runs out. A reading stream never writes
// into `block`.
MemoryStream* OpenMemoryStream(const void* block, uint32_t size, int32_t forReading);

// Bytes from the stream's position to the end of its data, or -1 when the
// stream cannot tell. Leaves the position where it was.
int64_t RemainingBytes(ByteStream* stream);
