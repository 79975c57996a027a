#include "stream/sjis_utf8_posix.h"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>

namespace {

// `text` converted by iconv from `from` to `to`, exactly (no character
// dropped or replaced), into at most `growth` bytes for each byte of `text`.
// A converter of its own for each call: calls may come from several threads.
std::unique_ptr<char[], FreeDeleter> Convert(const char* to, const char* from, const char* text, size_t growth) {
  const size_t length = strlen(text);
  const size_t room = length * growth + 1;
  std::unique_ptr<char[], FreeDeleter> out(static_cast<char*>(malloc(room)));
  if (!out) {
    errno = ENOMEM;
    return out;
  }
  // ASCII is the same in both: most names need no converter.
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == length) {
    memcpy(out.get(), text, length + 1);
    return out;
  }
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    errno = EILSEQ;
    return nullptr;
  }
  char* in = const_cast<char*>(text);
  char* next = out.get();
  size_t inLeft = length, outLeft = room - 1;
  const size_t converted = iconv(converter, &in, &inLeft, &next, &outLeft);
  const int saved = errno;
  iconv_close(converter);
  // E2BIG cannot happen with `growth` bytes for each; EINVAL is a lead byte
  // without its second byte.
  if (converted == static_cast<size_t>(-1) || inLeft != 0) {
    errno = saved == ENOMEM ? ENOMEM : EILSEQ;
    return nullptr;
  }
  *next = '\0';
  return out;
}

}  // namespace

// A double-byte character takes at most three bytes in UTF-8, and so does a
// single-byte one (half-width katakana). Code page 932 has two codes for a
// few hundred characters (the NEC and IBM rows: 87 54 and FA 4A are both
// "Ⅰ"); the converter writes each such character with one of them, the one
// Windows writes too. Only that code is taken: a name spelled with the other
// would be one file on the disk with a name that the engine tells apart.
Utf8Text Utf8FromSjis(const char* sjis) {
  Utf8Text utf8 = Convert("UTF-8", "CP932", sjis, 3);
  if (!utf8) return utf8;
  const SjisText back = Convert("CP932", "UTF-8", utf8.get(), 1);
  if (!back) return nullptr;
  if (strcmp(back.get(), sjis) != 0) {
    errno = EILSEQ;
    return nullptr;
  }
  return utf8;
}

// No character takes more bytes in code page 932 than in UTF-8. The converter
// also maps a few characters that code page 932 lacks onto codes of others
// ("¥" onto "\", a folder separator; "‾" onto "~"): only a name that comes
// back unchanged is taken.
SjisText SjisFromUtf8(const char* utf8) {
  SjisText sjis = Convert("CP932", "UTF-8", utf8, 1);
  if (!sjis) return sjis;
  const Utf8Text back = Convert("UTF-8", "CP932", sjis.get(), 3);
  if (!back) return nullptr;
  if (strcmp(back.get(), utf8) != 0) {
    errno = EILSEQ;
    return nullptr;
  }
  return sjis;
}

bool IsUtf8Text(const char* text) { return Convert("UTF-32LE", "UTF-8", text, 4) != nullptr; }
