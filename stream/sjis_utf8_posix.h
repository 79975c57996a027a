// Shift-JIS (code page 932) names as POSIX systems keep them on their disks
// (UTF-8, as Wine stores Windows names and as every Linux tool writes them),
// and back: the one conversion at the POSIX edge, so that a name means the
// same file on a Linux disk as on Windows. POSIX only.
#pragma once

#include <memory>

#include "stream/heap_block.h"

using Utf8Text = std::unique_ptr<char[], FreeDeleter>;
using SjisText = std::unique_ptr<char[], FreeDeleter>;

// `sjis` (NUL-terminated code page 932 bytes) in UTF-8, or null when memory
// runs out (errno ENOMEM) or the bytes are no Shift-JIS: a lead byte without
// its second byte, or a code that code page 932 does not define (errno
// EILSEQ). Such a name is never guessed at. Of the codes that code page 932
// has for one character (87 54 and FA 4A are both "Ⅰ"), only the one that
// the character's UTF-8 converts back to is taken (87 54); the others are
// refused too (EILSEQ), so that two names the engine tells apart are never
// one file on the disk.
Utf8Text Utf8FromSjis(const char* sjis);

// `utf8` in code page 932, or null when memory runs out (ENOMEM), the bytes
// are no UTF-8 or a character has no code in code page 932 (EILSEQ).
SjisText SjisFromUtf8(const char* utf8);

// True when `text` is UTF-8 (what it says is known, whether or not code page
// 932 can write it).
bool IsUtf8Text(const char* text);
