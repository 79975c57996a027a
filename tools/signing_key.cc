/*
 * Turns an RSA key's numbers into DER and PEM and back. Writing nests byte vectors from the inside
 * out and then encodes them as base64 text; reading decodes the text and takes the elements apart
 * from the outside in. Two private key wrappings are read, but one is written. The text-returning
 * readers give an empty string for success, and the file readers put the file's name before a
 * reason.
 */
#include "tools/signing_key.h"

#include "tools/file_io.h"
#include "tools/host.h"

namespace {

// Writes a DER length in its shortest form, as DER demands. Below 128 it is one byte; otherwise a
// byte with the top bit set counts the length bytes that follow, highest first. 300 (0x12C)
// becomes 82 01 2C.
void PutLength(size_t length, std::vector<uint8_t>* out) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t bytes[4];
  int count = 0;
  // Collects the lowest byte first, so the bytes are put out in reverse below. Four bytes are
  // enough for any length under 2^32.
  for (size_t rest = length; rest > 0; rest >>= 8) bytes[count++] = static_cast<uint8_t>(rest);
  out->push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) out->push_back(bytes[--count]);
}

// One DER element of `tag` around `contents`.
std::vector<uint8_t> Der(uint8_t tag, const std::vector<uint8_t>& contents) {
  std::vector<uint8_t> out = {tag};
  PutLength(contents.size(), &out);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// An unsigned INTEGER: a zero byte first where the value's first bit is set.
std::vector<uint8_t> DerUnsigned(const std::vector<uint8_t>& value) {
  std::vector<uint8_t> contents;
  // DER integers are signed, so a modulus that starts with 0xC5 would read as negative without the
  // zero byte. An empty value becomes that single zero byte, which is how DER writes 0.
  if (value.empty() || (value[0] & 0x80) != 0) contents.push_back(0);
  contents.insert(contents.end(), value.begin(), value.end());
  return Der(kDerInteger, contents);
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> RsaAlgorithm() {
  return Der(kDerSequence, Joined({Der(kDerObjectId, std::vector<uint8_t>(kRsaEncryptionOid, kRsaEncryptionOid + 9)),
                                   Der(kDerNull, {})}));
}

std::string Pem(const char* label, const std::vector<uint8_t>& der) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = std::string("-----BEGIN ") + label + "-----\n";
  std::string line;
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t count = der.size() - i < 3 ? der.size() - i : 3;
    uint32_t group = static_cast<uint32_t>(der[i]) << 16;
    if (count > 1) group |= static_cast<uint32_t>(der[i + 1]) << 8;
    if (count > 2) group |= der[i + 2];
    // A group of `count` bytes fills count + 1 digits, and "=" pads the rest. The single byte 0x4D
    // gives the group 0x4D0000, digits 19 and 16, and so "TQ==".
    for (size_t c = 0; c < 4; ++c) line += c <= count ? kDigits[(group >> (18 - 6 * c)) & 63] : '=';
    // Digits come in fours, so a line hits 64 exactly, after 48 bytes of DER.
    if (line.size() == 64) {
      text += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) text += line + "\n";
  return text + "-----END " + label + "-----\n";
}

// False for a zero as well as for an element that does not read; both mean a damaged key to the
// caller.
bool NextNumber(DerReader* reader, std::vector<uint8_t>* number) {
  const uint8_t* bytes;
  size_t count;
  if (!reader->NextUnsigned(&bytes, &count)) return false;
  number->assign(bytes, bytes + count);
  // Zero is a single zero byte in DER; the key's numbers hold none.
  return !(count == 1 && bytes[0] == 0);
}

// An RSAPrivateKey (PKCS #1): version 0, then the eight numbers.
std::string ReadRsaPrivateKey(const uint8_t* der, size_t size, SigningKey* key) {
  DerReader whole{der, size};
  DerElement sequence;
  const uint8_t* version;
  size_t versionSize;
  // Bytes behind the sequence are refused, as are bytes behind the last number further down.
  if (!whole.Next(kDerSequence, &sequence) || !whole.AtEnd()) return "not an RSA private key";
  DerReader reader{sequence.contents, sequence.size};
  // Version 0 is the form with two primes; other versions may carry more primes, which SigningKey
  // has no place for.
  if (!reader.NextUnsigned(&version, &versionSize) || versionSize != 1 || version[0] != 0) {
    return "an RSA private key of another version";
  }
  // The elements carry no names, so this order is the format and must match SigningKeyPem. A
  // failure leaves the earlier numbers filled in: use the key only after "".
  for (std::vector<uint8_t>* number : {&key->modulus, &key->publicExponent, &key->privateExponent, &key->prime1,
                                       &key->prime2, &key->exponent1, &key->exponent2, &key->coefficient}) {
    if (!NextNumber(&reader, number)) return "a damaged RSA private key";
  }
  if (!reader.AtEnd()) return "a damaged RSA private key";
  if (key->modulus.size() < static_cast<size_t>(kKeyMinBytes) ||
      key->modulus.size() > static_cast<size_t>(kKeyMaxBytes)) {
    return "an RSA key of " + std::to_string(key->modulus.size() * 8) + " bits (2048 to 4096 are taken)";
  }
  return "";
}

}  // namespace

std::string ReadSigningKeyPem(const std::string& text, SigningKey* key) {
  *key = SigningKey();
  // Roomy for the largest key taken, whose eight numbers are each no wider than the modulus.
  std::vector<uint8_t> der(16 * kKeyMaxBytes);
  size_t size = 0;
  // This block already holds the bare RSA structure. If it can't be decoded, the PKCS #8 label is
  // tried next.
  if (DecodePem(text.data(), text.size(), "RSA PRIVATE KEY", der.data(), der.size(), &size) == kKeyOk) {
    return ReadRsaPrivateKey(der.data(), size, key);
  }
  if (DecodePem(text.data(), text.size(), "PRIVATE KEY", der.data(), der.size(), &size) != kKeyOk) {
    return text.find("ENCRYPTED PRIVATE KEY") != std::string::npos
               ? "an encrypted private key (write it without a pass phrase: openssl pkey -in KEY -out PLAIN)"
               : "no PEM \"PRIVATE KEY\" block";
  }
  // PrivateKeyInfo: version 0, the algorithm, the key in an OCTET STRING.
  DerReader whole{der.data(), size};
  DerElement info, inner;
  const uint8_t* version;
  size_t versionSize;
  if (!whole.Next(kDerSequence, &info)) return "a damaged private key";
  DerReader reader{info.contents, info.size};
  // Version 1 is taken too. It may add a public key behind the private one, but nothing after the
  // OCTET STRING is read.
  if (!reader.NextUnsigned(&version, &versionSize) || versionSize != 1 || version[0] > 1) {
    return "a private key of another version";
  }
  DerElement algorithm, oid;
  if (!reader.Next(kDerSequence, &algorithm)) return "a damaged private key";
  DerReader algorithmReader{algorithm.contents, algorithm.size};
  // The size is compared first, so that the comparison of bytes stays inside the element.
  if (!algorithmReader.Next(kDerObjectId, &oid) || oid.size != sizeof kRsaEncryptionOid ||
      !std::equal(oid.contents, oid.contents + oid.size, kRsaEncryptionOid)) {
    return "not an RSA key (korvane-pack signs with RSA keys)";
  }
  if (!reader.Next(kDerOctetString, &inner)) return "a damaged private key";
  return ReadRsaPrivateKey(inner.contents, inner.size, key);
}

std::vector<uint8_t> PublicKeyDer(const SigningKey& key) {
  const std::vector<uint8_t> rsaKey =
      Der(kDerSequence, Joined({DerUnsigned(key.modulus), DerUnsigned(key.publicExponent)}));
  // A BIT STRING starts with the number of unused bits in its last byte: 0, as the key fills whole
  // bytes.
  std::vector<uint8_t> bits = {0};
  bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
  return Der(kDerSequence, Joined({RsaAlgorithm(), Der(kDerBitString, bits)}));
}

std::string PublicKeyPem(const SigningKey& key) { return Pem("PUBLIC KEY", PublicKeyDer(key)); }

KeyResult PublicKeyOf(const SigningKey& key, PublicKey* publicKey) {
  // Goes through the DER so that the range checks and the id come from the same reader as for any
  // other public key.
  const std::vector<uint8_t> der = PublicKeyDer(key);
  return ReadPublicKeyDer(der.data(), der.size(), publicKey);
}

std::string SigningKeyPem(const SigningKey& key) {
  // The first zero is the version of the inner structure; the wrapper below has a version of its
  // own.
  const std::vector<uint8_t> rsaKey =
      Der(kDerSequence, Joined({DerUnsigned({0}), DerUnsigned(key.modulus), DerUnsigned(key.publicExponent),
                                DerUnsigned(key.privateExponent), DerUnsigned(key.prime1), DerUnsigned(key.prime2),
                                DerUnsigned(key.exponent1), DerUnsigned(key.exponent2), DerUnsigned(key.coefficient)}));
  return Pem("PRIVATE KEY",
             Der(kDerSequence, Joined({DerUnsigned({0}), RsaAlgorithm(), Der(kDerOctetString, rsaKey)})));
}

namespace {

// The text of the key file `path`, or why not.
std::string ReadKeyText(const std::string& path, std::string* text) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return DisplayName(path) + ": cannot be read";
  // The limit is tested after the whole file is in memory; exactly 65536 bytes still pass.
  if (bytes.size() > 64 * 1024) return DisplayName(path) + ": too large for a key";
  text->assign(bytes.begin(), bytes.end());
  return "";
}

}  // namespace

std::string ReadSigningKeyFile(const std::string& path, SigningKey* key) {
  std::string text;
  const std::string error = ReadKeyText(path, &text);
  if (!error.empty()) return error;
  const std::string why = ReadSigningKeyPem(text, key);
  return why.empty() ? "" : DisplayName(path) + ": " + why;
}

std::string ReadPublicKeyFile(const std::string& path, PublicKey* key) {
  std::string text;
  std::string error = ReadKeyText(path, &text);
  if (!error.empty()) return error;
  switch (ReadPublicKeyPem(text.data(), text.size(), key)) {
    case kKeyOk:
      return "";
    case kKeyNotPem:
      return DisplayName(path) + ": no PEM \"PUBLIC KEY\" block";
    case kKeyNotRsa:
      return DisplayName(path) + ": not an RSA key";
    case kKeyUnusable:
      return DisplayName(path) + ": an RSA key outside 2048 to 4096 bits";
    default:
      return DisplayName(path) + ": a damaged public key";
  }
}

std::string ShortKeyId(const uint8_t (&id)[kSha256Size]) {
  char hex[2 * kSha256Size + 1];
  Sha256Hex(id, hex);
  return std::string(hex, 16);
}
