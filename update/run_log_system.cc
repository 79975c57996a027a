// What the support log takes from the system: a clock and the Shift-JIS code
// page (code page 932 on Windows, iconv elsewhere). SHA-256 is stream/'s.
#include <cstdio>

#include "stream/sha256.h"
#include "stream/shown_text.h"
#include "update/run_log.h"

#ifdef _WIN32
#include <windows.h>

#else
#include <iconv.h>

#include <chrono>
#endif

namespace {

// The UTF-8 of one code point.
int32_t AppendCodePoint(uint32_t c, TextBuffer* out) {
  char bytes[5] = {};
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out->Append(bytes);
}

// One Shift-JIS character (`length` 1 or 2 bytes) as a code point; false
// when it does not decode. The system's converter.
bool DecodeCharacter(const char* bytes, size_t length, uint32_t* codePoint);

}  // namespace

int32_t HashBytes(const uint8_t* bytes, uint32_t size, char (&hex)[65]) {
  uint8_t digest[kSha256Size];
  if (!HashSha256(bytes, size, digest)) return -1;
  Sha256Hex(digest, hex);
  return 0;
}

int32_t SjisToUtf8(const char* sjis, TextBuffer* utf8) {
  if (utf8->capacity == 0 && utf8->Reset(1) != 0) return -1;
  // Shown first: what remains is printable ASCII (the "\xNN" of what was
  // not among it), half-width katakana and whole double-byte characters.
  TextBuffer shown;
  if (AppendShownSjis(sjis, &shown) != 0) return -1;
  for (const char* p = shown.text; *p != '\0';) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    const size_t length = IsSjisLeadByte(byte) ? 2 : 1;
    uint32_t codePoint = byte;
    int32_t appended;
    if (byte < 0x80) {
      appended = AppendCodePoint(codePoint, utf8);
    } else if (DecodeCharacter(p, length, &codePoint) && codePoint != 0 && codePoint <= 0xFFFF) {
      appended = AppendCodePoint(codePoint, utf8);
    } else {
      // A code that code page 932 does not define: its bytes, as shown text
      // shows bytes that are no character.
      char escaped[9];
      snprintf(escaped, sizeof escaped, length == 2 ? "\\x%02X\\x%02X" : "\\x%02X", byte, static_cast<uint8_t>(p[1]));
      appended = utf8->Append(escaped);
    }
    if (appended != 0) return -1;
    p += length;
  }
  return 0;
}

#ifdef _WIN32

uint64_t MonotonicMs() { return GetTickCount64(); }

namespace {

bool DecodeCharacter(const char* bytes, size_t length, uint32_t* codePoint) {
  wchar_t wide = 0;
  if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), &wide, 1) != 1) return false;
  *codePoint = wide;
  return true;
}

}  // namespace

#else

uint64_t MonotonicMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace {

bool DecodeCharacter(const char* bytes, size_t length, uint32_t* codePoint) {
  static iconv_t converter = iconv_open("UTF-32LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  uint8_t decoded[4];
  char* out = reinterpret_cast<char*>(decoded);
  size_t inLeft = length, outLeft = sizeof decoded;
  if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 || outLeft != 0) {
    return false;
  }
  *codePoint = decoded[0] | decoded[1] << 8 | decoded[2] << 16 | static_cast<uint32_t>(decoded[3]) << 24;
  return true;
}

}  // namespace

#endif
