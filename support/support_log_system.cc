// What the support log takes from the system: a clock. SHA-256 is stream/'s,
// and so is the decoding of Shift-JIS names (stream/sjis_text.h).
#include "stream/sha256.h"
#include "support/support_log.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

int32_t HashBytes(const uint8_t* bytes, uint32_t size, char (&hex)[65]) {
  uint8_t digest[kSha256Size];
  if (!HashSha256(bytes, size, digest)) return -1;
  Sha256Hex(digest, hex);
  return 0;
}

#ifdef _WIN32

uint64_t MonotonicMs() { return GetTickCount64(); }

#else

uint64_t MonotonicMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

#endif
