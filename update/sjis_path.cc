/*
 * Path scans here start at the first byte, because whether a 0x5C is a separator depends on where
 * the character holding it began; searching backwards could not tell. The two name functions both
 * step through FoldNextCharacter, so writing a folded name and comparing two names agree on every
 * character's bounds.
 */
#include "update/sjis_path.h"

#include <cstring>

const char* FindLastBackslash(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    // Testing p[1] keeps a lead byte at the very end from carrying the scan past the NUL.
    if (IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0') {
      ++p;
    } else if (*p == '\\') {
      last = p;
    }
  }
  return last;
}

const char* FindLastSeparator(const char* path) {
  const char* last = FindLastBackslash(path);
  const char* slash = strrchr(path, '/');  // "/" is never a second byte
  return slash != nullptr && (last == nullptr || slash > last) ? slash : last;
}

bool EndsWithBackslash(const char* path) {
  const char* last = FindLastBackslash(path);
  return last != nullptr && last[1] == '\0';
}

const char* FoldNextCharacter(const char* p, char bytes[2], int* count) {
  if (IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0') {
    bytes[0] = p[0];
    bytes[1] = p[1];
    *count = 2;
    return p + 2;
  }
  bytes[0] = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 32) : *p;
  *count = 1;
  return p + 1;
}

void FoldFileName(const char* name, char* folded) {
  while (*name != '\0') {
    int count = 0;
    name = FoldNextCharacter(name, folded, &count);
    folded += count;
  }
  *folded = '\0';
}

bool IsSameFoldedName(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    char x[2] = {}, y[2] = {};
    int xCount = 0, yCount = 0;
    a = FoldNextCharacter(a, x, &xCount);
    b = FoldNextCharacter(b, y, &yCount);
    if (xCount != yCount || x[0] != y[0] || (xCount == 2 && x[1] != y[1])) return false;
  }
  // "AB" against "ABC" leaves the loop with `b` at "C", so the shorter name is not equal.
  return *a == '\0' && *b == '\0';
}
