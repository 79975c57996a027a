#include "tools/host.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>

#include "update/file_system.h"
#include "update/sjis_path.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#endif

namespace {

// Decodes one Shift-JIS character (one or two bytes) to the terminal's
// encoding; false when it does not decode.
bool DecodeCharacter(const char* bytes, size_t length, std::string* out);

#ifdef _WIN32

constexpr unsigned kShiftJisCodePage = 932;

bool DecodeCharacter(const char* bytes, size_t length, std::string* out) {
  wchar_t wide[2];
  const int wideLength =
      MultiByteToWideChar(kShiftJisCodePage, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), wide, 2);
  if (wideLength <= 0) return false;
  char narrow[16];
  BOOL lossy = FALSE;
  const UINT codePage = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetACP();
  const int narrowLength =
      WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, wideLength, narrow,
                          sizeof narrow, nullptr, codePage == CP_UTF8 ? nullptr : &lossy);
  if (narrowLength <= 0 || lossy) return false;
  out->append(narrow, static_cast<size_t>(narrowLength));
  return true;
}

#else

// One converter from Shift-JIS to the locale's encoding for the whole run.
class Decoder {
 public:
  Decoder() {
    setlocale(LC_CTYPE, "");
    converter_ = iconv_open(nl_langinfo(CODESET), "CP932");
  }
  ~Decoder() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }
  bool Decode(const char* bytes, size_t length, std::string* out) {
    if (converter_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    char buffer[16];
    char* next = buffer;
    size_t inLeft = length, outLeft = sizeof buffer;
    if (iconv(converter_, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
    out->append(buffer, static_cast<size_t>(next - buffer));
    return true;
  }

 private:
  iconv_t converter_;
};

bool DecodeCharacter(const char* bytes, size_t length, std::string* out) {
  static Decoder decoder;
  return decoder.Decode(bytes, length, out);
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
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = IsSjisLeadByte(byte) && i + 1 < name.size() ? 2 : 1;
    if (byte < 0x20 || byte == 0x7F || !DecodeCharacter(name.data() + i, length, &shown)) {
      AppendRaw(name.data() + i, length, &shown);
    }
    i += length;
  }
  return shown;
}

bool PackageNameOf(const std::filesystem::path& relative, std::string* name, std::string* why) {
#ifdef _WIN32
  std::wstring wide = relative.native();
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(kShiftJisCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) {
    *why = "its name has characters that Shift-JIS cannot write";
    return false;
  }
  name->assign(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(kShiftJisCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), name->data(),
                      length, nullptr, nullptr);
  return true;
#else
  const std::string onDisk = relative.generic_string();
  name->clear();
  for (char c : onDisk) *name += c == '/' ? '\\' : c;
  // The engine turns the name back into a path, reading "\" as a separator
  // unless it trails a double-byte lead byte; the name must lead back here.
  HeapText back = JoinInstallPath(nullptr, name->c_str());
  if (!back) {
    *why = "out of memory";
    return false;
  }
  if (onDisk != back.get()) {
    *why =
        "its name holds a \"\\\" or ends a folder name in half a Shift-JIS character, which the updater "
        "would read another way";
    return false;
  }
  return true;
#endif
}

#ifdef _WIN32

std::string EnginePath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::filesystem::path PathFromEngine(const std::string& bytes) {
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::filesystem::path();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return std::filesystem::path(wide);
}

#else

std::string EnginePath(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path PathFromEngine(const std::string& bytes) { return std::filesystem::path(bytes); }

#endif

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
