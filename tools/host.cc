#include "tools/host.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>

#include "stream/shown_text.h"
#include "stream/sjis_text.h"
#include "update/file_system.h"
#include "update/sjis_path.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "stream/sjis_wide_win32.h"
#else
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>

#include "stream/sjis_utf8_posix.h"
#endif

namespace {

// Decodes one Shift-JIS character (one or two bytes) to the terminal's
// encoding; false when it does not decode.
bool DecodeCharacter(const char* bytes, size_t length, std::string* out);

#ifdef _WIN32

// A path's own form on this system (UTF-16) to the engine's Shift-JIS and
// back; null where a name does not convert exactly.
std::unique_ptr<char[], FreeDeleter> SjisFromSystem(const wchar_t* path) { return SjisFromWide(path, true); }
WideText SystemFromSjis(const char* sjis) { return WideFromSjis(sjis); }

bool DecodeCharacter(const char* bytes, size_t length, std::string* out) {
  uint32_t codePoint = 0;
  if (!DecodeSjisCharacter(bytes, length, &codePoint)) return false;
  const wchar_t wide = static_cast<wchar_t>(codePoint);  // code page 932 has only the Basic Multilingual Plane
  char narrow[16];
  BOOL lossy = FALSE;
  const UINT codePage = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetACP();
  const int narrowLength = WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, &wide, 1,
                                               narrow, sizeof narrow, nullptr, codePage == CP_UTF8 ? nullptr : &lossy);
  if (narrowLength <= 0 || lossy) return false;
  out->append(narrow, static_cast<size_t>(narrowLength));
  return true;
}

#else

// A path's own form on this system (UTF-8) to the engine's Shift-JIS and
// back; null where a name does not convert exactly.
SjisText SjisFromSystem(const char* path) { return SjisFromUtf8(path); }
Utf8Text SystemFromSjis(const char* sjis) { return Utf8FromSjis(sjis); }

// One converter from code points (UTF-32LE) to the locale's encoding for the
// whole run.
class Encoder {
 public:
  Encoder() {
    setlocale(LC_CTYPE, "");
    converter_ = iconv_open(nl_langinfo(CODESET), "UTF-32LE");
  }
  ~Encoder() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }
  bool Encode(uint32_t codePoint, std::string* out) {
    if (converter_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    char bytes[4] = {static_cast<char>(codePoint), static_cast<char>(codePoint >> 8),
                     static_cast<char>(codePoint >> 16), static_cast<char>(codePoint >> 24)};
    char* in = bytes;
    char buffer[16];
    char* next = buffer;
    size_t inLeft = sizeof bytes, outLeft = sizeof buffer;
    if (iconv(converter_, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
    out->append(buffer, static_cast<size_t>(next - buffer));
    return true;
  }

 private:
  iconv_t converter_;
};

bool DecodeCharacter(const char* bytes, size_t length, std::string* out) {
  static Encoder encoder;
  uint32_t codePoint = 0;
  return DecodeSjisCharacter(bytes, length, &codePoint) && encoder.Encode(codePoint, out);
}

#endif

// "<92 e8>": the bytes of one character that does not decode.
void AppendRaw(const char* bytes, size_t length, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out += '<';
  for (size_t k = 0; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(bytes[k]);
    if (k > 0) *out += ' ';
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 15];
  }
  *out += '>';
}

}  // namespace

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

std::string DisplayName(const std::string& name) {
  // Control characters and bytes that are no text first become "\xNN"
  // (printable ASCII), so that a name can neither break a line nor send the
  // terminal a command; what is left is printable ASCII, half-width katakana
  // and whole double-byte characters.
  TextBuffer safe;
  if (AppendShownSjis(name.c_str(), &safe) != 0) return "(out of memory)";
  std::string shown;
  const char* text = safe.text;
  for (size_t i = 0; text[i] != '\0';) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      shown += static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = IsSjisLeadByte(byte) ? 2 : 1;
    if (!DecodeCharacter(text + i, length, &shown)) AppendRaw(text + i, length, &shown);
    i += length;
  }
  return shown;
}

namespace {

// Why `path` has no engine bytes (EngineBytesOf failed).
const char* WhyNoEngineBytes(const std::filesystem::path& path) {
#ifndef _WIN32
  if (!IsUtf8Text(path.c_str())) return "is not UTF-8, so what it says is unknown";
#endif
  static_cast<void>(path);
  return "has characters that Shift-JIS cannot write";
}

}  // namespace

bool PackageNameOf(const std::filesystem::path& relative, std::string* name, std::string* why) {
  std::string engineName;
  if (!EngineBytesOf(relative, &engineName)) {
    *why = std::string("its name ") + WhyNoEngineBytes(relative);
    return false;
  }
  // "/" is never the second byte of a double-byte character.
  name->clear();
  for (char c : engineName) *name += c == '/' ? '\\' : c;
#ifndef _WIN32
  // The engine turns the name back into a path, reading "\" as a separator
  // unless it is a double-byte character's second byte: a Linux name may
  // hold a "\" of its own, and the name must lead back to this file.
  HeapText back = JoinInstallPath(nullptr, name->c_str());
  if (!back) {
    *why = "out of memory";
    return false;
  }
  if (engineName != back.get()) {
    *why = "its name holds a \"\\\", which the updater would read as the end of a folder's name";
    return false;
  }
#endif
  return true;
}

#ifdef _WIN32

bool EngineWordsOf(int argc, char** /*argv*/, std::vector<std::string>* words, std::string* why) {
  // The C runtime's words are in the ANSI code page, which may lack the
  // characters of a name: the wide command line has them all.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    *why = "the command line cannot be read";
    return false;
  }
  words->clear();
  for (int i = 0; i < count; ++i) {
    const auto sjis = SjisFromSystem(wide[i]);
    if (!sjis) {
      *why = "'" + ShownPath(wide[i]) + "' " + WhyNoEngineBytes(wide[i]);
      LocalFree(wide);
      return false;
    }
    words->push_back(sjis.get());
  }
  LocalFree(wide);
  return true;
}

#else

bool EngineWordsOf(int argc, char** argv, std::vector<std::string>* words, std::string* why) {
  words->clear();
  for (int i = 0; i < argc; ++i) {
    const SjisText sjis = SjisFromSystem(argv[i]);
    if (!sjis) {
      *why = "'" + ShownPath(argv[i]) + "' " + WhyNoEngineBytes(argv[i]);
      return false;
    }
    words->push_back(sjis.get());
  }
  return true;
}

#endif

bool EngineBytesOf(const std::filesystem::path& path, std::string* bytes) {
  const auto sjis = SjisFromSystem(path.c_str());
  if (!sjis) return false;
  bytes->assign(sjis.get());
  return true;
}

std::filesystem::path PathFromEngine(const std::string& bytes) {
  const auto native = SystemFromSjis(bytes.c_str());
  return native ? std::filesystem::path(native.get()) : std::filesystem::path();
}

std::string EnginePath(const std::filesystem::path& path) {
  std::string bytes;
  return EngineBytesOf(path, &bytes) ? bytes : std::string();
}

std::string ShownPath(const std::filesystem::path& path) {
  std::string bytes;
  if (EngineBytesOf(path, &bytes)) return DisplayName(bytes);
#ifdef _WIN32
  const auto lossy = SjisFromWide(path.c_str(), false);
  return DisplayName(lossy ? lossy.get() : "");
#else
  // Not Shift-JIS: as the disk spells it (UTF-8), every control character,
  // hidden character and byte that is no UTF-8 as "\xNN".
  TextBuffer shown;
  if (AppendShownUtf8(path.c_str(), &shown) != 0) return "(out of memory)";
  return shown.text;
#endif
}

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // Blocks of a few megabytes (a divided book's sections) stay in the heap and
  // are reused; the largest (a whole single book) still come and go as their
  // own mappings, so that they do not pile up.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void FailWritesBeyondFileSizeLimit() {
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
}
