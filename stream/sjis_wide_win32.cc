/*
 * Converts between code page 932 and UTF-16 through the Windows calls. The whole-string functions
 * convert twice, first to measure and then to fill a malloc block that FreeDeleter releases; both
 * passes need the same flags, or their lengths could differ.
 */
#include "stream/sjis_wide_win32.h"

#include <windows.h>

#include "stream/sjis_text.h"

bool DecodeSjisCharacter(const char* bytes, size_t length, uint32_t* codePoint) {
  wchar_t wide = 0;
  // There is room for one UTF-16 unit, so bytes that decode to more fail.
  if (MultiByteToWideChar(kShiftJisCodePage, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), &wide, 1) != 1) {
    return false;
  }
  *codePoint = wide;
  return true;
}

WideText WideFromSjis(const char* sjis, bool exact) {
  const DWORD flags = exact ? MB_ERR_INVALID_CHARS : 0;
  // With -1 the length counts the closing NUL, so an empty name gives 1.
  const int length = MultiByteToWideChar(kShiftJisCodePage, flags, sjis, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  WideText wide(static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(length))));
  if (!wide) {
    // Callers learn the reason from GetLastError(), which malloc need not set.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (MultiByteToWideChar(kShiftJisCodePage, flags, sjis, -1, wide.get(), length) != length) return nullptr;
  return wide;
}

std::unique_ptr<char[], FreeDeleter> SjisFromWide(const wchar_t* wide, bool exact) {
  BOOL lost = FALSE;
  // Without best fit: it would map characters that code page 932 lacks onto
  // codes of others ("¥" onto "\", a folder separator).
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  const int length =
      WideCharToMultiByte(kShiftJisCodePage, flags, wide, -1, nullptr, 0, nullptr, exact ? &lost : nullptr);
  // The measuring pass already sets `lost`, so an exact conversion that would lose a character
  // ends before anything is allocated.
  if (length <= 0 || lost) return nullptr;
  std::unique_ptr<char[], FreeDeleter> sjis(static_cast<char*>(malloc(static_cast<size_t>(length))));
  if (!sjis ||
      WideCharToMultiByte(kShiftJisCodePage, flags, wide, -1, sjis.get(), length, nullptr, nullptr) != length) {
    return nullptr;
  }
  return sjis;
}

int32_t ShownSjisFromWide(const wchar_t* wide, int32_t length, char* sjis, int32_t room) {
  if (length <= 0) return 0;
  const int written =
      WideCharToMultiByte(kShiftJisCodePage, 0, wide, length, sjis, sjis != nullptr ? room : 0, nullptr, nullptr);
  return written > 0 ? written : 0;
}
