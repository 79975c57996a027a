// Shift-JIS as the engine reads it on every system: code page 932, Windows'
// table, whatever the system's ANSI code page or locale. Each system's edge
// converts whole names with it (sjis_wide_win32.h, sjis_utf8_posix.h); texts
// that are only shown (the support log, the terminal) decode it a character
// at a time here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/text_buffer.h"

// The code page of every Shift-JIS name and text, for Windows' conversions.
constexpr unsigned kShiftJisCodePage = 932;
// The same table under iconv's name for it.
constexpr char kShiftJisCharset[] = "CP932";

// One Shift-JIS character (`length` bytes at `bytes`: 1, or 2 for a
// double-byte character) as its code point; false when code page 932 does not
// define it. Every code that it defines is taken, also the second codes of a
// character that it writes twice (FA 4A, like 87 54, is "Ⅰ"): for shown text,
// not for names. Any thread. (Each system's body lies with its conversion of
// names: sjis_wide_win32.cc, sjis_utf8_posix.cc.)
bool DecodeSjisCharacter(const char* bytes, size_t length, uint32_t* codePoint);

// Appends `sjis` (NUL-terminated Shift-JIS) to `utf8` as UTF-8, shown as
// AppendShownSjis (shown_text.h) shows it: control characters and bytes that
// are no character as "\xNN", and so the two bytes of a code that code page
// 932 does not define ("\x85\x40"). 0, or -1 when memory runs out.
int32_t SjisToUtf8(const char* sjis, TextBuffer* utf8);
