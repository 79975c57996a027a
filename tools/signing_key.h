// The publisher's private key: made, written and read as PEM "PRIVATE KEY"
// (PKCS #8, which openssl writes and reads; "RSA PRIVATE KEY", PKCS #1, is
// read too), its public half as PEM "PUBLIC KEY", and signatures of SHA-256
// digests (RSA, PKCS #1 v1.5) that update/package_key.h checks. Making keys
// and signing are the system's: Nettle on POSIX, CryptoAPI on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream/sha256.h"
#include "update/package_key.h"

constexpr int kNewKeyBits = 3072;

// The RSA key's numbers, big-endian without leading zero bytes.
struct SigningKey {
  std::vector<uint8_t> modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

// Makes a new key of `bits` bits (public exponent 65537). "" or why not.
std::string NewSigningKey(int bits, SigningKey* key);

// Reads the first private key block of PEM `text`. "" or why not.
std::string ReadSigningKeyPem(const std::string& text, SigningKey* key);

// Reads the private key in the file `path` (engine bytes). "" or why not,
// naming the file.
std::string ReadSigningKeyFile(const std::string& path, SigningKey* key);

// Reads the public key ("PUBLIC KEY" PEM) in the file `path`. "" or why not,
// naming the file.
std::string ReadPublicKeyFile(const std::string& path, PublicKey* key);

// The first 16 hexadecimal digits of a key's id, as messages show it.
std::string ShortKeyId(const uint8_t (&id)[kSha256Size]);

// The key as PEM "PRIVATE KEY" (PKCS #8), and its public half as PEM "PUBLIC
// KEY" (SubjectPublicKeyInfo) and as that DER.
std::string SigningKeyPem(const SigningKey& key);
std::string PublicKeyPem(const SigningKey& key);
std::vector<uint8_t> PublicKeyDer(const SigningKey& key);

// The key's public half as the updater reads one (package_key.h), its id
// included. kKeyOk, or why the half does not read (a key out of range).
KeyResult PublicKeyOf(const SigningKey& key, PublicKey* publicKey);

// Signs `digest`: `*signature` as long as the modulus, big-endian. "" or why not.
std::string SignDigest(const SigningKey& key, const uint8_t (&digest)[kSha256Size], std::vector<uint8_t>* signature);
