#include "update/sjis_path.h"

#include <cstring>

const char* FindLastBackslash(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0') {
      ++p;
    } else if (*p == '\\') {
      last = p;
    }
  }
  return last;
}

bool EndsWithBackslash(const char* path) {
  const char* last = FindLastBackslash(path);
  return last != nullptr && last[1] == '\0';
}

bool IsSafeRelativeName(const char* name) {
  if (name[0] == '\0' || name[0] == '\\' || name[0] == '/') return false;
  if (strchr(name, ':') != nullptr) return false;  // ':' is never a trail byte
  const char* component = name;
  for (const char* p = name;; ++p) {
    const bool end = *p == '\0';
    if (end || *p == '\\' || *p == '/') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (end) return true;
      component = p + 1;
    } else if (IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0') {
      ++p;
    }
  }
}

namespace {
char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

bool IsSameFileName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // A double-byte character matches only itself: its second byte may look
    // like a letter but is none.
    if (IsSjisLeadByte(static_cast<uint8_t>(*a)) && a[1] != '\0') {
      if (a[0] != b[0] || a[1] != b[1]) return false;
      ++a;
      ++b;
      continue;
    }
    if (Folded(*a) != Folded(*b)) return false;
    if (*a == '\0') return true;
  }
}
