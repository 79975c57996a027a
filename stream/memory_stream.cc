/*
 * Reads or writes a caller's fixed block of bytes through one position. Attach sets the block, its
 * size and the mode, which the transfer calls check before touching memory. They and Seek keep the
 * position at or below the size, so `size - position` never wraps. An integer moves whole or not
 * at all, while Read and Write move what fits.
 */
#include <cstring>
#include <new>

#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

int32_t MemoryStream::Attach(void* block, uint32_t size, int32_t forReading) {
  buffer = static_cast<uint8_t*>(block);
  this->size = size;
  // Only the low byte of the flag counts: 0x100 means writing.
  this->forReading = (forReading & 0xFF) != 0;
  position = 0;
  return 0;
}

int32_t MemoryStream::IsEof() {
  if (buffer == nullptr) return -1;
  return position >= size ? 1 : 0;
}

// A negative offset from the end wraps around in unsigned arithmetic and so
// counts back from the end; anything past the end stops at the end.
int32_t MemoryStream::Seek(int32_t offset, int32_t fromEnd) {
  uint32_t target = static_cast<uint32_t>(offset) + ((fromEnd & 0xFF) ? size : 0);
  // With size 10, -4 from the end gives 6; -12 wraps to 0xFFFFFFFE, above the size, and so lands
  // at 10.
  position = target > size ? size : target;
  return 0;
}

int32_t MemoryStream::Tell() { return static_cast<int32_t>(position); }

int32_t MemoryStream::ReadU8() {
  // A byte comes back as 0 to 255, so -1 can only mean failure.
  if (!forReading || position >= size) return -1;
  return buffer[position++];
}

int32_t MemoryStream::ReadU16() {
  // Subtracting avoids the overflow that `position + 2` could have; a single byte left stays
  // unread.
  if (!forReading || size - position < 2) return -1;
  const uint8_t* p = buffer + position;
  position += 2;
  return p[0] | p[1] << 8;
}

int32_t MemoryStream::ReadU32() {
  if (!forReading || size - position < 4) return -1;
  const uint8_t* p = buffer + position;
  position += 4;
  return static_cast<int32_t>(LoadLe32(p));
}

int32_t MemoryStream::Read(void* dest, int32_t count) {
  if (!forReading || count < 0) return -1;
  uint32_t n = size - position;
  if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
  // Returns before memcpy, which must not get a null pointer even for zero bytes.
  if (n == 0) return 0;
  memcpy(dest, buffer + position, n);
  position += n;
  return static_cast<int32_t>(n);
}

int32_t MemoryStream::WriteU8(int32_t value) {
  if (forReading || position >= size) return -1;
  buffer[position++] = static_cast<uint8_t>(value);
  return 0;
}

int32_t MemoryStream::WriteU16(int32_t value) {
  if (forReading || size - position < 2) return -1;
  buffer[position] = static_cast<uint8_t>(value);
  buffer[position + 1] = static_cast<uint8_t>(value >> 8);
  position += 2;
  return 0;
}

int32_t MemoryStream::WriteU32(int32_t value) {
  if (forReading || size - position < 4) return -1;
  StoreLe32(buffer + position, static_cast<uint32_t>(value));
  position += 4;
  return 0;
}

int32_t MemoryStream::Write(const void* src, int32_t count) {
  if (forReading || count < 0) return -1;
  // With 2 bytes left and a count of 5, 2 are written and returned.
  uint32_t n = size - position;
  if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
  if (n == 0) return 0;
  memcpy(buffer + position, src, n);
  position += n;
  return static_cast<int32_t>(n);
}

// The block from the position on, for a stream of the mode asked for.
uint8_t* MemoryStream::RestOfBlock(bool reading, uint32_t* count) {
  *count = 0;
  if (forReading != reading || buffer == nullptr) return nullptr;
  const uint32_t at = position < size ? position : size;
  *count = size - at;
  return buffer + at;
}

// The position stays put, so a caller that consumes these bytes has to move it on itself.
const uint8_t* MemoryStream::RemainingInMemory(uint32_t* count) { return RestOfBlock(true, count); }

uint8_t* MemoryStream::RoomInMemory(uint32_t* count) { return RestOfBlock(false, count); }

MemoryStream* OpenMemoryStream(const void* block, uint32_t size, int32_t forReading) {
  MemoryStream* stream = new (std::nothrow) MemoryStream();
  if (stream == nullptr) return nullptr;
  // A reading stream never writes, so handing it a const block is safe.
  stream->Attach(const_cast<void*>(block), size, forReading);
  return stream;
}
