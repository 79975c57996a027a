// Little-endian integers in byte buffers, lowest byte first, as every format
// of the system stores them. Only the bytes [p, p + 4) are touched.
#pragma once

#include <cstdint>

// Arrays of 32-bit words may be copied between memory and these buffers as
// they are where the host stores them lowest byte first.
constexpr bool kHostIsLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#else
    false;
#endif

inline uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Stores `value` at `p` and returns the byte after it.
inline uint8_t* StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
  return p + 4;
}
