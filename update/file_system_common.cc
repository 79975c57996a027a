/*
 * Joins a path and a suffix in one heap block the caller owns.
 */
#include <cstring>

#include "update/file_system.h"

HeapText AppendSuffix(const char* path, const char* suffix) {
  const size_t a = strlen(path), b = strlen(suffix);
  HeapText joined(static_cast<char*>(malloc(a + b + 1)));
  if (!joined) return joined;
  memcpy(joined.get(), path, a);
  // `b + 1` copies the suffix's NUL too, ending the joined text.
  memcpy(joined.get() + a, suffix, b + 1);
  return joined;
}
