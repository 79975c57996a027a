/*
 * Reads an RSA public key from PEM or DER into fixed arrays of big-endian bytes, the form the
 * signature check takes. PEM text is decoded into a buffer on the stack and handed to the DER
 * path, which gives each nested element a reader of its own, bounded by its parent's contents.
 * Elements point into the caller's bytes, so nothing is allocated and only the accepted numbers
 * are copied out. The DER path clears the key before it reads; PEM that does not decode leaves the
 * key as it was.
 */
#include "update/package_key.h"

#include <cstdio>
#include <cstring>
#include <string_view>

const uint8_t kRsaEncryptionOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// The reader moves on only when the whole element is accepted; after a failure it still stands at
// the same place. Long form by example: after the tag, 82 01 22 means two length octets, so length
// is 0x0122 = 290 and head is 4.
bool DerReader::Next(uint8_t tag, DerElement* element) {
  if (size < 2 || data[0] != tag) return false;
  size_t length = data[1];
  size_t head = 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    // No indefinite lengths, none wider than 4 bytes, and the shortest form.
    if (octets == 0 || octets > 4 || size < 2 + octets || data[2] == 0) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | data[2 + i];
    if (length < 0x80) return false;
    head += octets;
  }
  // head is at most size by now, so the subtraction cannot wrap, whereas head + length could with
  // a large length on a 32-bit size_t.
  if (length > size - head) return false;
  element->tag = tag;
  element->contents = data + head;
  element->size = length;
  data += head + length;
  size -= head + length;
  return true;
}

// An INTEGER that is refused for its value has already been passed, so a caller must stop at false
// and not try again.
bool DerReader::NextUnsigned(const uint8_t** bytes, size_t* count) {
  DerElement integer;
  if (!Next(kDerInteger, &integer) || integer.size == 0 || (integer.contents[0] & 0x80) != 0) return false;
  *bytes = integer.contents;
  *count = integer.size;
  // A leading zero is there only to keep the value positive.
  if (*count > 1 && (*bytes)[0] == 0) {
    // 00 80 gives the one byte 80; 00 7F is refused, as 7F alone says the same. A lone 00 stays,
    // as the value zero.
    if (((*bytes)[1] & 0x80) == 0) return false;  // not the shortest form
    ++*bytes;
    --*count;
  }
  return true;
}

namespace {

// The AlgorithmIdentifier of an RSA key: rsaEncryption, with NULL
// parameters or none.
KeyResult ReadRsaAlgorithm(DerReader* outer) {
  DerElement algorithm, oid, parameters;
  if (!outer->Next(kDerSequence, &algorithm)) return kKeyDamaged;
  DerReader reader{algorithm.contents, algorithm.size};
  if (!reader.Next(kDerObjectId, &oid)) return kKeyDamaged;
  // The sizes are compared first, which keeps memcmp inside both arrays.
  if (oid.size != sizeof kRsaEncryptionOid || memcmp(oid.contents, kRsaEncryptionOid, oid.size) != 0) {
    return kKeyNotRsa;
  }
  if (!reader.AtEnd() && (!reader.Next(kDerNull, &parameters) || parameters.size != 0 || !reader.AtEnd())) {
    return kKeyDamaged;
  }
  return kKeyOk;
}

int32_t Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

KeyResult ReadPublicKeyDer(const uint8_t* der, size_t size, PublicKey* key) {
  *key = PublicKey();
  DerReader whole{der, size};
  DerElement info, bits, rsaKey;
  // Bytes after the outer SEQUENCE are refused, so the id taken below over all of der covers the
  // key's structure and nothing else.
  if (!whole.Next(kDerSequence, &info) || !whole.AtEnd()) return kKeyDamaged;
  DerReader reader{info.contents, info.size};
  const KeyResult algorithm = ReadRsaAlgorithm(&reader);
  if (algorithm != kKeyOk) return algorithm;
  // The key's bits: no unused bits, then the RSAPublicKey.
  if (!reader.Next(kDerBitString, &bits) || !reader.AtEnd() || bits.size < 1 || bits.contents[0] != 0) {
    return kKeyDamaged;
  }
  // Steps over the BIT STRING's first byte, the count of unused bits, which was checked to be
  // zero.
  DerReader inBits{bits.contents + 1, bits.size - 1};
  if (!inBits.Next(kDerSequence, &rsaKey) || !inBits.AtEnd()) return kKeyDamaged;
  DerReader numbers{rsaKey.contents, rsaKey.size};
  const uint8_t *modulus, *exponent;
  size_t modulusSize, exponentSize;
  if (!numbers.NextUnsigned(&modulus, &modulusSize) || !numbers.NextUnsigned(&exponent, &exponentSize) ||
      !numbers.AtEnd()) {
    return kKeyDamaged;
  }
  // An exponent of 3 to 2^32 - 1 and odd, as CryptoAPI takes it.
  if (modulusSize < kKeyMinBytes || modulusSize > kKeyMaxBytes || exponentSize > 4 ||
      (exponent[exponentSize - 1] & 1) == 0 || (exponentSize == 1 && exponent[0] < 3)) {
    // Only a one-byte exponent can be below 3: without a leading zero, two bytes make at least
    // 256. The usual 65537 is 01 00 01, three bytes ending in an odd one.
    return kKeyUnusable;
  }
  // The ranges just checked keep both copies inside the key's arrays.
  memcpy(key->modulus, modulus, modulusSize);
  key->modulusSize = static_cast<int32_t>(modulusSize);
  memcpy(key->exponent, exponent, exponentSize);
  key->exponentSize = static_cast<int32_t>(exponentSize);
  if (!HashSha256(der, size, key->id)) return kKeyUnusable;
  return kKeyOk;
}

KeyResult ReadPublicKeyPem(const char* text, size_t size, PublicKey* key) {
  // A 4096-bit key with a three-byte exponent takes 550 bytes of DER, so this has room to spare; a
  // longer block comes back as kKeyNotPem.
  uint8_t der[2 * kKeyMaxBytes];
  size_t derSize = 0;
  const KeyResult decoded = DecodePem(text, size, "PUBLIC KEY", der, sizeof der, &derSize);
  return decoded != kKeyOk ? decoded : ReadPublicKeyDer(der, derSize, key);
}

KeyResult DecodePem(const char* text, size_t size, const char* label, uint8_t* der, size_t capacity, size_t* derSize) {
  const std::string_view all(text, size);
  char beginLine[64], endLine[64];
  snprintf(beginLine, sizeof beginLine, "-----BEGIN %s-----", label);
  snprintf(endLine, sizeof endLine, "-----END %s-----", label);
  const std::string_view begin(beginLine), end(endLine);
  const size_t start = all.find(begin);
  if (start == std::string_view::npos) return kKeyNotPem;
  const size_t stop = all.find(end, start + begin.size());
  if (stop == std::string_view::npos) return kKeyNotPem;
  // Base64 in lines: white space between the groups, "=" only at the end.
  uint32_t group = 0;
  int32_t inGroup = 0, padding = 0;
  size_t written = 0;
  for (size_t i = start + begin.size(); i < stop; ++i) {
    const char c = all[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int32_t value = 0;
    // A "=" counts as a character of the group and adds six zero bits.
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || (value = Base64Value(c)) < 0) {
      return kKeyNotPem;
    }
    group = group << 6 | static_cast<uint32_t>(value);
    if (++inGroup < 4) continue;
    // One "=" leaves two bytes, two leave one: "TWE=" gives 4D 61. With more than two, the test
    // below refuses the group before the byte count, which may have wrapped, is used.
    const size_t bytes = static_cast<size_t>(3 - padding);
    if (padding > 2 || written + bytes > capacity) return kKeyNotPem;
    for (size_t b = 0; b < bytes; ++b) der[written++] = static_cast<uint8_t>(group >> (16 - 8 * b));
    group = 0;
    inGroup = 0;
    if (padding > 0) padding = 3;  // nothing may follow a padded group
  }
  // Refuses a last group of fewer than four characters, and a block with nothing in it.
  if (inGroup != 0 || written == 0) return kKeyNotPem;
  *derSize = written;
  return kKeyOk;
}
