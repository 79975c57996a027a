// The publisher's public key, and the check of a signature made with its
// private key: RSA (2048 to 4096 bits) with PKCS #1 v1.5 padding over a
// SHA-256 digest. Keys are read in the forms that every tool writes: PEM
// "PUBLIC KEY" (a SubjectPublicKeyInfo in DER). The check is the system's:
// Nettle on POSIX, CryptoAPI on Windows (advapi32's enhanced RSA and AES
// provider, in every Windows the updater runs on); only the key's framing is
// read here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/sha256.h"

constexpr int32_t kKeyMinBytes = 256;  // 2048 bits
constexpr int32_t kKeyMaxBytes = 512;  // 4096 bits

enum KeyResult : int32_t {
  kKeyOk = 0,
  kKeyNotPem = -1,    // no "-----BEGIN <label>-----" block, or base64 that does not decode
  kKeyDamaged = -2,   // DER that is not the structure it should be
  kKeyNotRsa = -3,    // another algorithm's key
  kKeyUnusable = -4,  // a modulus outside 2048 to 4096 bits, or an exponent out of range
};

struct PublicKey {
  uint8_t modulus[kKeyMaxBytes] = {};  // big-endian, no leading zero byte
  int32_t modulusSize = 0;
  uint8_t exponent[8] = {};  // big-endian, no leading zero byte
  int32_t exponentSize = 0;
  // SHA-256 of the key's SubjectPublicKeyInfo (DER): what a signature names
  // its key by.
  uint8_t id[kSha256Size] = {};
};

// Reads a SubjectPublicKeyInfo (`size` bytes of DER) of an RSA key.
KeyResult ReadPublicKeyDer(const uint8_t* der, size_t size, PublicKey* key);

// Reads the first "PUBLIC KEY" block of PEM `text` (`size` bytes).
KeyResult ReadPublicKeyPem(const char* text, size_t size, PublicKey* key);

// True when `signature` (`size` bytes, big-endian, as long as the modulus) is
// `key`'s signature of `digest`.
bool VerifySignature(const PublicKey& key, const uint8_t (&digest)[kSha256Size], const uint8_t* signature, size_t size);

// The DER of the first "-----BEGIN `label`-----" block of `text`, into `der`
// (room for `capacity` bytes). kKeyOk with `*derSize`, or kKeyNotPem.
KeyResult DecodePem(const char* text, size_t size, const char* label, uint8_t* der, size_t capacity, size_t* derSize);

// A DER element: its tag, and where its contents lie.
struct DerElement {
  uint8_t tag = 0;
  const uint8_t* contents = nullptr;
  size_t size = 0;
};

// Reads DER elements one after another from [data, data + size). Definite
// lengths only, each checked against what is there.
struct DerReader {
  const uint8_t* data;
  size_t size;

  // The next element, which must have `tag`; false otherwise or at the end.
  bool Next(uint8_t tag, DerElement* element);
  // The next element as an unsigned INTEGER without its leading zero byte;
  // false for a negative or empty one.
  bool NextUnsigned(const uint8_t** bytes, size_t* count);
  bool AtEnd() const { return size == 0; }
};

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerObjectId = 0x06;
constexpr uint8_t kDerSequence = 0x30;

// The rsaEncryption algorithm's object identifier, 1.2.840.113549.1.1.1.
extern const uint8_t kRsaEncryptionOid[9];
