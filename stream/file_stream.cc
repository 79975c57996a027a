/*
 * Carries the byte stream over a C-runtime FILE, with OpenSystemFile doing the actual opening. A
 * null `file` means nothing is open, and `forReading` decides whether the read or the write calls
 * are refused. Scalar writes drop their errors, which stay in the FILE's error flag until Close
 * looks at it.
 */
#include <new>

#include "stream/byte_stream.h"
#include "stream/system_file.h"

// Failures are lost here, so a writer that must know its data arrived calls Close first.
FileStream::~FileStream() {
  if (file != nullptr) fclose(file);
}

int32_t StreamCallFailed(FileError* error, int32_t code) {
  if (error != nullptr) error->code = code;
  return -1;
}

int32_t FileStream::Open(const char* path, int32_t forReading, FileError* error) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  // Only the low byte counts, so 0x100 opens for writing. The mode is set even when the open then
  // fails.
  this->forReading = (forReading & 0xFF) != 0;
  file = OpenSystemFile(path, this->forReading ? "rb" : "wb");
  return file != nullptr ? 0 : StreamCallFailed(error, LastSystemError());
}

int32_t FileStream::Close(FileError* error) {
  // With nothing open this succeeds, so a second Close is harmless.
  if (file == nullptr) return 0;
  bool failed = false;
  int32_t code = 0;
  // Flushing separately catches the code of a failed last write before fclose runs.
  if (!forReading && fflush(file) != 0) {
    failed = true;
    code = LastSystemError();
  }
  // An earlier write that failed: its code is gone.
  if (!forReading && ferror(file)) failed = true;
  // fclose runs even after a failure, to release the FILE, but its code never replaces an earlier
  // one.
  if (fclose(file) != 0 && !failed) {
    failed = true;
    code = LastSystemError();
  }
  file = nullptr;
  return failed ? StreamCallFailed(error, code) : 0;
}

// feof turns true only after a read has tried to pass the end: having read exactly the last byte,
// the stream still reports 0.
int32_t FileStream::IsEof() { return file == nullptr ? -1 : (feof(file) != 0); }

int32_t FileStream::Seek(int32_t offset, int32_t fromEnd) {
  if (file == nullptr) return -1;
  return fseek(file, offset, (fromEnd & 0xFF) ? SEEK_END : SEEK_SET) == 0 ? 0 : -1;
}

// With nothing open this gives 0, not -1; RemainingBytes still fails then, through its Seek.
int32_t FileStream::Tell() { return file == nullptr ? 0 : static_cast<int32_t>(ftell(file)); }

int32_t FileStream::ReadU8() {
  if (!forReading || file == nullptr) return -1;
  int c = fgetc(file);
  return c == EOF ? -1 : c;
}

// Bytes past the end of the file come back from fgetc as EOF, whose low eight
// bits are 0xFF.
int32_t FileStream::ReadU16() {
  if (!forReading || file == nullptr) return -1;
  // Separate statements fix the order of the two reads, which operands of one expression would
  // not. Bytes 34 12 give 0x1234; a lone last byte 34 gives 0xFF34, not -1.
  uint32_t b0 = static_cast<uint32_t>(fgetc(file)) & 0xFF;
  uint32_t b1 = static_cast<uint32_t>(fgetc(file)) & 0xFF;
  return static_cast<int32_t>(b0 | b1 << 8);
}

int32_t FileStream::ReadU32() {
  if (!forReading || file == nullptr) return -1;
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) value |= (static_cast<uint32_t>(fgetc(file)) & 0xFF) << shift;
  return static_cast<int32_t>(value);
}

int32_t FileStream::Read(void* dest, int32_t count) {
  if (!forReading || file == nullptr || count < 0) return -1;
  return static_cast<int32_t>(fread(dest, 1, static_cast<size_t>(count), file));
}

int32_t FileStream::WriteU8(int32_t value) {
  if (forReading || file == nullptr) return -1;
  fputc(value & 0xFF, file);
  return 0;
}

int32_t FileStream::WriteU16(int32_t value) {
  if (forReading || file == nullptr) return -1;
  fputc(value & 0xFF, file);
  fputc((value >> 8) & 0xFF, file);
  return 0;
}

int32_t FileStream::WriteU32(int32_t value) {
  if (forReading || file == nullptr) return -1;
  for (int shift = 0; shift < 32; shift += 8) fputc((static_cast<uint32_t>(value) >> shift) & 0xFF, file);
  return 0;
}

int32_t FileStream::Write(const void* src, int32_t count) {
  if (forReading || file == nullptr || count < 0) return -1;
  return static_cast<int32_t>(fwrite(src, 1, static_cast<size_t>(count), file));
}

const uint8_t* FileStream::RemainingInMemory(uint32_t* count) {
  *count = 0;
  return nullptr;
}

uint8_t* FileStream::RoomInMemory(uint32_t* count) {
  *count = 0;
  return nullptr;
}

FileStream* OpenFileStream(const char* path, int32_t forReading, FileError* error) {
  FileStream* stream = new (std::nothrow) FileStream();
  if (stream == nullptr) return nullptr;
  if (stream->Open(path, forReading, error) != 0) {
    delete stream;
    return nullptr;
  }
  return stream;
}

FileStream* CreateFileStream(const char* path, FileError* error) {
  FileStream* stream = new (std::nothrow) FileStream();
  if (stream == nullptr) return nullptr;
  if (stream->Create(path, error) != 0) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// Measures by seeking to the end and back: at position 40 of a 100-byte file it returns 60. A
// position beyond the end gives -1, and so does a failed seek back, which leaves the position
// moved.
int64_t RemainingBytes(ByteStream* stream) {
  int32_t here = stream->Tell();
  if (here < 0 || stream->Seek(0, kSeekFromEnd) != 0) return -1;
  int32_t end = stream->Tell();
  if (stream->Seek(here, kSeekFromStart) != 0 || end < here) return -1;
  return static_cast<int64_t>(end) - here;
}
