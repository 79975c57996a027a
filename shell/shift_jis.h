// Byte-level helpers for Shift-JIS (code page 932) paths. A double-byte
// character's second byte may be 0x5C, the byte of "\", or an ASCII letter; these
// helpers step over double-byte characters whole, so such a byte is never taken
// for a backslash or a letter. Platform-independent.
#pragma once

#include <cstdint>

// True when `byte` begins a double-byte character in code page 932.
bool IsShiftJisLeadByte(uint8_t byte);

// The index of the last backslash of the NUL-terminated `path`, or -1 when there
// is none. A lead byte directly before the NUL ends the scan.
int32_t FindLastBackslash(const char* path);

// Upper-cases the ASCII letters a to z of the NUL-terminated `text` in place;
// both bytes of every double-byte character stay as they are.
void UpperCaseAscii(char* text);
