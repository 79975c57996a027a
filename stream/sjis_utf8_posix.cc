#include "stream/sjis_utf8_posix.h"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "stream/sjis_text.h"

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

// An iconv converter of its own for each thread that uses one, opened at its
// first use and closed when the thread ends.
class ThreadConverter {
 public:
  ThreadConverter(const char* to, const char* from) : converter_(iconv_open(to, from)) {}
  ~ThreadConverter() {
    if (usable()) iconv_close(converter_);
  }
  ThreadConverter(const ThreadConverter&) = delete;
  ThreadConverter& operator=(const ThreadConverter&) = delete;

  bool usable() const { return converter_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return converter_; }

 private:
  iconv_t converter_;
};

}  // namespace

bool DecodeSjisCharacter(const char* bytes, size_t length, uint32_t* codePoint) {
  thread_local const ThreadConverter decoder("UTF-32LE", kShiftJisCharset);
  if (!decoder.usable()) return false;
  iconv(decoder.get(), nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  uint8_t decoded[4];
  char* out = reinterpret_cast<char*>(decoded);
  size_t inLeft = length, outLeft = sizeof decoded;
  if (iconv(decoder.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 || outLeft != 0) {
    return false;
  }
  *codePoint = decoded[0] | decoded[1] << 8 | decoded[2] << 16 | static_cast<uint32_t>(decoded[3]) << 24;
  return true;
}

// A double-byte character takes at most three bytes in UTF-8, and so does a
// single-byte one (half-width katakana). Code page 932 has two codes for a
// few hundred characters (the NEC and IBM rows: 87 54 and FA 4A are both
// "Ⅰ"); the converter writes each such character with one of them, the one
// Windows writes too. Only that code is taken: a name spelled with the other
// would be one file on the disk with a name that the engine tells apart.
Utf8Text Utf8FromSjis(const char* sjis) {
  Utf8Text utf8 = Convert("UTF-8", kShiftJisCharset, sjis, 3);
  if (!utf8) return utf8;
  const SjisText back = Convert(kShiftJisCharset, "UTF-8", utf8.get(), 1);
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
  SjisText sjis = Convert(kShiftJisCharset, "UTF-8", utf8, 1);
  if (!sjis) return sjis;
  const Utf8Text back = Convert("UTF-8", kShiftJisCharset, sjis.get(), 3);
  if (!back) return nullptr;
  if (strcmp(back.get(), utf8) != 0) {
    errno = EILSEQ;
    return nullptr;
  }
  return sjis;
}

bool IsUtf8Text(const char* text) { return Convert("UTF-32LE", "UTF-8", text, 4) != nullptr; }
