// Text that reaches a person (a terminal, the support log, a notice) made
// safe to show: a name from a package or a disk may hold line breaks, escape
// sequences or bytes that are no text at all, and shown raw it could forge a
// log line or retitle a terminal. Every byte that is not part of a printable
// character is written as the four characters "\xNN" (upper-case hex).
#pragma once

#include <cstdint>

#include "stream/text_buffer.h"

// The bytes that begin a double-byte character of Shift-JIS (code page 932):
// 0x81-0x9F and 0xE0-0xFC. Its second byte may be 0x5C ("\"), which is then
// part of the character and no separator.
inline bool IsSjisLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// The second bytes a double-byte character may have: 0x40-0x7E, 0x80-0xFC.
inline bool IsSjisTrailByte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// Appends `sjis` (NUL-terminated Shift-JIS) to `out`, still Shift-JIS: printable
// ASCII (0x20-0x7E), half-width katakana (0xA1-0xDF) and whole double-byte
// characters as they are; every other byte (control characters, DEL, 0x80,
// 0xA0, 0xFD-0xFF, a lead byte without a valid second byte) as "\xNN".
// 0, or -1 when memory runs out.
int32_t AppendShownSjis(const char* sjis, TextBuffer* out);

// The same for UTF-8 text: well-formed printable characters as they are;
// control characters (C0, DEL, C1), the characters that reorder or hide what
// follows (U+200E-U+200F, U+2028-U+202E, U+2066-U+2069) and every byte that is
// not part of well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF)
// as "\xNN", byte by byte. 0, or -1 when memory runs out.
int32_t AppendShownUtf8(const char* utf8, TextBuffer* out);
