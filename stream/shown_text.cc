#include "stream/shown_text.h"

#include <cstddef>

namespace {

// Appends `length` bytes of `bytes` as they are.
int32_t AppendBytes(const char* bytes, size_t length, TextBuffer* out) {
  char piece[5] = {};
  for (size_t i = 0; i < length; ++i) piece[i] = bytes[i];
  return out->Append(piece);
}

int32_t AppendEscapedByte(uint8_t byte, TextBuffer* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  const char escaped[5] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15], '\0'};
  return out->Append(escaped);
}

// The length of the well-formed UTF-8 character at `p` and its code point,
// or 0 when the bytes there are no such character.
size_t DecodeUtf8(const uint8_t* p, uint32_t* codePoint) {
  if (p[0] < 0x80) {
    *codePoint = p[0];
    return 1;
  }
  size_t length;
  uint32_t c;
  uint32_t least;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2, c = p[0] & 0x1F, least = 0x80;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3, c = p[0] & 0x0F, least = 0x800;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4, c = p[0] & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // the NUL ends it here too
    c = c << 6 | (p[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *codePoint = c;
  return length;
}

bool IsShownCodePoint(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x200E || c == 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2066 && c <= 0x2069) return false;
  return true;
}

}  // namespace

int32_t AppendShownSjis(const char* sjis, TextBuffer* out) {
  if (out->capacity == 0 && out->Reset(1) != 0) return -1;
  for (const char* p = sjis; *p != '\0';) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    int32_t result;
    size_t length = 1;
    if ((byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xDF)) {
      result = AppendBytes(p, 1, out);
    } else if (IsSjisLeadByte(byte) && IsSjisTrailByte(static_cast<uint8_t>(p[1]))) {
      length = 2;
      result = AppendBytes(p, 2, out);
    } else {
      result = AppendEscapedByte(byte, out);
    }
    if (result != 0) return -1;
    p += length;
  }
  return 0;
}

int32_t AppendShownUtf8(const char* utf8, TextBuffer* out) {
  if (out->capacity == 0 && out->Reset(1) != 0) return -1;
  for (const char* p = utf8; *p != '\0';) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(reinterpret_cast<const uint8_t*>(p), &codePoint);
    int32_t result;
    if (length == 0 || !IsShownCodePoint(codePoint)) {
      // An undecodable or hidden character: each of its bytes escaped, so
      // that what is shown tells the bytes exactly.
      const size_t escaped = length == 0 ? 1 : length;
      result = 0;
      for (size_t i = 0; i < escaped && result == 0; ++i) result = AppendEscapedByte(static_cast<uint8_t>(p[i]), out);
      p += escaped;
    } else {
      result = AppendBytes(p, length, out);
      p += length;
    }
    if (result != 0) return -1;
  }
  return 0;
}
