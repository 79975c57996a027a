/*
 * Hashes a buffer in one call and spells a digest out as hexadecimal text.
 */
#include "stream/sha256.h"

bool HashSha256(const void* data, size_t size, uint8_t (&digest)[kSha256Size]) {
  Sha256 hash;
  return hash.Update(data, size) && hash.Finish(digest);
}

void Sha256Hex(const uint8_t (&digest)[kSha256Size], char (&hex)[2 * kSha256Size + 1]) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Size; ++i) {
    // High half first: 0xA7 becomes "a", then "7".
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  hex[2 * kSha256Size] = '\0';
}
