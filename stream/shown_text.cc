#include "stream/shown_text.h"

#include <cstddef>

#include "stream/text_chunks.h"

namespace {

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
  TextChunks shown(out);
  for (const char* p = sjis; *p != '\0';) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    if ((byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xDF)) {
      shown.Bytes(p++, 1);
    } else if (IsSjisLeadByte(byte) && IsSjisTrailByte(static_cast<uint8_t>(p[1]))) {
      shown.Bytes(p, 2);
      p += 2;
    } else {
      shown.Escaped(byte);
      ++p;
    }
  }
  return shown.Finish();
}

int32_t AppendShownUtf8(const char* utf8, TextBuffer* out) {
  if (out->capacity == 0 && out->Reset(1) != 0) return -1;
  TextChunks shown(out);
  for (const char* p = utf8; *p != '\0';) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(reinterpret_cast<const uint8_t*>(p), &codePoint);
    if (length == 0 || !IsShownCodePoint(codePoint)) {
      // An undecodable or hidden character: each of its bytes escaped, so
      // that what is shown tells the bytes exactly.
      const size_t escaped = length == 0 ? 1 : length;
      for (size_t i = 0; i < escaped; ++i) shown.Escaped(static_cast<uint8_t>(p[i]));
      p += escaped;
    } else {
      shown.Bytes(p, length);
      p += length;
    }
  }
  return shown.Finish();
}
