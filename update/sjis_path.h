// Paths in Shift-JIS (code page 932) bytes. A double-byte character whose lead
// byte is 0x81-0x9F or 0xE0-0xFC may have 0x5C ("\") as its second byte; that
// byte is part of the character, not a separator.
#pragma once

#include <cstdint>

#include "stream/shown_text.h"  // IsSjisLeadByte

// The last "\" of `path` that is not the second byte of a double-byte
// character, or null when there is none.
const char* FindLastBackslash(const char* path);

// The last separator of `path`, "\" (not a second byte) or "/" (never
// one), or null when there is none: the last part of the path follows it.
const char* FindLastSeparator(const char* path);

// True when the last character of `path` is a "\" (a trailing byte 0x5C of a
// double-byte character does not count). False for an empty path.
bool EndsWithBackslash(const char* path);

// Names as the game's file systems compare them: ASCII letters folded to
// capitals, the two bytes of a double-byte character kept as they are (its
// second byte may look like a letter but is none: "ア" 0x83 0x41 and "ャ"
// 0x83 0x61 are two names). Writes the folded form of `name` into `folded`,
// which holds strlen(name) + 1 bytes.
void FoldFileName(const char* name, char* folded);

// The character of a name that `p` stands at (not its NUL), folded as
// FoldFileName folds it, into `bytes`: `*count` bytes, two for a double-byte
// character. Returns where the next character begins.
const char* FoldNextCharacter(const char* p, char bytes[2], int* count);

// True when two names are equal once their letters are folded (the
// comparison of names that Windows makes).
bool IsSameFoldedName(const char* a, const char* b);
