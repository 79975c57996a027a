/*
 * Both scans walk Shift-JIS text forward from its start, since a byte's role depends on those
 * before it.
 */
#include "shell/shift_jis.h"

bool IsShiftJisLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

int32_t FindLastBackslash(const char* path) {
  int32_t last = -1;
  for (int32_t i = 0; path[i] != '\0'; ++i) {
    if (IsShiftJisLeadByte(static_cast<uint8_t>(path[i]))) {
      // Stepping over a lone lead byte's missing partner would pass the NUL and read beyond the
      // text.
      if (path[i + 1] == '\0') break;
      ++i;
    } else if (path[i] == '\\') {
      last = i;
    }
  }
  return last;
}

void UpperCaseAscii(char* text) {
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    if (IsShiftJisLeadByte(static_cast<uint8_t>(text[i]))) {
      if (text[i + 1] == '\0') break;
      ++i;
    } else if (text[i] >= 'a' && text[i] <= 'z') {
      // For example, 'a' (0x61) becomes 'A' (0x41).
      text[i] = static_cast<char>(text[i] - 0x20);
    }
  }
}
