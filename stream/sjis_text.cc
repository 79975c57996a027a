#include "stream/sjis_text.h"

#include "stream/shown_text.h"
#include "stream/text_chunks.h"

namespace {

// The UTF-8 of one code point of the Basic Multilingual Plane.
void PutCodePoint(uint32_t c, TextChunks* out) {
  char bytes[3];
  size_t length = 1;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    length = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    length = 3;
  }
  out->Bytes(bytes, length);
}

}  // namespace

int32_t SjisToUtf8(const char* sjis, TextBuffer* utf8) {
  if (utf8->capacity == 0 && utf8->Reset(1) != 0) return -1;
  // Shown first: what remains is printable ASCII (the "\xNN" of what was
  // not among it), half-width katakana and whole double-byte characters.
  TextBuffer shown;
  if (AppendShownSjis(sjis, &shown) != 0) return -1;
  TextChunks out(utf8);
  for (const char* p = shown.text; *p != '\0';) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    const size_t length = IsSjisLeadByte(byte) ? 2 : 1;
    uint32_t codePoint = byte;
    if (byte < 0x80) {
      PutCodePoint(codePoint, &out);
    } else if (DecodeSjisCharacter(p, length, &codePoint) && codePoint != 0 && codePoint <= 0xFFFF) {
      PutCodePoint(codePoint, &out);
    } else {
      // A code that code page 932 does not define: its bytes, as shown text
      // shows bytes that are no character.
      for (size_t i = 0; i < length; ++i) out.Escaped(static_cast<uint8_t>(p[i]));
    }
    p += length;
  }
  return out.Finish();
}
