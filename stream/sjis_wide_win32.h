// Shift-JIS (code page 932) names and texts as the wide calls of Windows take
// them (UTF-16), and back: the one conversion at the Windows edge, so that a
// name means the same file whatever the system's ANSI code page is. Windows
// only.
#pragma once

#include <cstdint>
#include <memory>

#include "stream/heap_block.h"

using WideText = std::unique_ptr<wchar_t[], FreeDeleter>;

// `sjis` (NUL-terminated code page 932 bytes) in UTF-16, or null when memory
// runs out or, with `exact`, the bytes are no Shift-JIS (a lead byte without
// its second byte, or a code that code page 932 does not define): such a name
// is never guessed at. GetLastError() says which (ERROR_NO_UNICODE_TRANSLATION
// for the bytes). Without `exact`, such bytes become code page 932's default
// character, for texts that are only shown.
WideText WideFromSjis(const char* sjis, bool exact = true);

// `wide` in code page 932, or null when memory runs out or a character has no
// code in code page 932 that reads back as that same character (with `exact`:
// no nearest-character mapping, so the result names what `wide` names;
// without it, such a character becomes "?" or its nearest one, for texts that
// are only shown).
std::unique_ptr<char[], FreeDeleter> SjisFromWide(const wchar_t* wide, bool exact);

// The first `length` UTF-16 units of `wide` in code page 932 as text that is
// only shown (as SjisFromWide without `exact`: a character that it lacks
// becomes "?" or its nearest one), written to `sjis` (at most `room` bytes, no
// NUL), or only counted where `sjis` is null. The bytes they take; 0 when
// `length` is 0 or they do not fit.
int32_t ShownSjisFromWide(const wchar_t* wide, int32_t length, char* sjis, int32_t room);
