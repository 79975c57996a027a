#include "stream/sjis_wide_win32.h"

#include <windows.h>

namespace {

constexpr UINT kShiftJis = 932;

}  // namespace

WideText WideFromSjis(const char* sjis, bool exact) {
  const DWORD flags = exact ? MB_ERR_INVALID_CHARS : 0;
  const int length = MultiByteToWideChar(kShiftJis, flags, sjis, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  WideText wide(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(length))));
  if (!wide) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (MultiByteToWideChar(kShiftJis, flags, sjis, -1, wide.get(), length) != length) return nullptr;
  return wide;
}

std::unique_ptr<char[], FreeDeleter> SjisFromWide(const wchar_t* wide, bool exact) {
  BOOL lost = FALSE;
  // Without best fit: it would map characters that code page 932 lacks onto
  // codes of others ("¥" onto "\", a folder separator).
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  const int length = WideCharToMultiByte(kShiftJis, flags, wide, -1, nullptr, 0, nullptr, exact ? &lost : nullptr);
  if (length <= 0 || lost) return nullptr;
  std::unique_ptr<char[], FreeDeleter> sjis(static_cast<char*>(malloc(static_cast<size_t>(length))));
  if (!sjis || WideCharToMultiByte(kShiftJis, flags, wide, -1, sjis.get(), length, nullptr, nullptr) != length) {
    return nullptr;
  }
  return sjis;
}
