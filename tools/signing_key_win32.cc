// Making keys and signing through CryptoAPI: the enhanced RSA and AES
// provider (advapi32), keys as PRIVATEKEYBLOBs in and out, numbers
// little-endian there.
#include <algorithm>

#include "stream/crypt_context_win32.h"
#include "tools/signing_key.h"

namespace {

// `width` little-endian bytes at `at` as a big-endian number without leading
// zero bytes.
std::vector<uint8_t> Number(const BYTE* at, size_t width) {
  // The exponent 65537 in four bytes is 01 00 01 00; reversed and stripped it becomes 01 00 01. A
  // value of zero comes out empty.
  std::vector<uint8_t> number(at, at + width);
  std::reverse(number.begin(), number.end());
  const auto first = std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; });
  number.erase(number.begin(), first);
  return number;
}

// `number` little-endian in `width` bytes at `at`; false when it is wider.
bool PutNumber(const std::vector<uint8_t>& number, BYTE* at, size_t width) {
  // A shorter number leaves the bytes above it untouched, so the caller must hand in zeroed
  // memory.
  if (number.size() > width) return false;
  for (size_t i = 0; i < number.size(); ++i) at[i] = number[number.size() - 1 - i];
  return true;
}

// The PRIVATEKEYBLOB's numbers in their order, with their widths in halves
// of the modulus.
struct Field {
  // A pointer to member lets one table serve both directions, export in NewSigningKey and import
  // in SignDigest.
  std::vector<uint8_t> SigningKey::*number;
  size_t halves;
};
// The halves add up to 9, which is where 9 * half comes from in both functions. The public
// exponent is not listed because it sits in the RSAPUBKEY before these numbers.
const Field kFields[] = {{&SigningKey::modulus, 2},        {&SigningKey::prime1, 1},    {&SigningKey::prime2, 1},
                         {&SigningKey::exponent1, 1},      {&SigningKey::exponent2, 1}, {&SigningKey::coefficient, 1},
                         {&SigningKey::privateExponent, 2}};

}  // namespace

std::string NewSigningKey(int bits, SigningKey* key) {
  CryptContext use;
  // CryptGenKey takes the key length in the upper 16 bits of its flags. Without CRYPT_EXPORTABLE
  // the private numbers could not be exported below.
  if (!use.Acquire() ||
      !CryptGenKey(use.provider, AT_SIGNATURE, static_cast<DWORD>(bits) << 16 | CRYPT_EXPORTABLE, &use.key)) {
    return "the key could not be made";
  }
  DWORD size = 0;
  // The call without a buffer only asks for the size.
  if (!CryptExportKey(use.key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) return "the key could not be read back";
  std::vector<BYTE> blob(size);
  if (!CryptExportKey(use.key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) return "the key could not be read back";
  const RSAPUBKEY* rsa = reinterpret_cast<const RSAPUBKEY*>(blob.data() + sizeof(BLOBHEADER));
  // Half the modulus in bytes: 3072 bits give 192, so the numbers take 9 * 192 = 1728 bytes.
  const size_t half = rsa->bitlen / 16;
  const BYTE* at = blob.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  // Must come before the loop, which reads that many bytes without further checks.
  if (blob.size() < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + 9 * half) return "the key came back damaged";
  for (const Field& field : kFields) {
    key->*field.number = Number(at, field.halves * half);
    at += field.halves * half;
  }
  const DWORD exponent = rsa->pubexp;
  key->publicExponent = Number(reinterpret_cast<const BYTE*>(&exponent), sizeof exponent);
  return "";
}

std::string SignDigest(const SigningKey& key, const uint8_t (&digest)[kSha256Size], std::vector<uint8_t>* signature) {
  const size_t modulusSize = key.modulus.size();
  // Rounded up, so that an odd modulus size still fits in two halves: 385 bytes give a half of
  // 193.
  const size_t half = (modulusSize + 1) / 2;
  // The blob's exponent field has 32 bits, and the loop that fills it would shift higher bytes
  // out.
  if (key.publicExponent.size() > 4) return "a public exponent wider than 32 bits";
  std::vector<BYTE> blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + 9 * half, 0);
  BLOBHEADER* header = reinterpret_cast<BLOBHEADER*>(blob.data());
  header->bType = PRIVATEKEYBLOB;
  header->bVersion = CUR_BLOB_VERSION;
  header->aiKeyAlg = CALG_RSA_SIGN;
  RSAPUBKEY* rsa = reinterpret_cast<RSAPUBKEY*>(blob.data() + sizeof(BLOBHEADER));
  rsa->magic = 0x32415352;  // "RSA2"
  rsa->bitlen = static_cast<DWORD>(2 * half * 8);
  rsa->pubexp = 0;
  // Folds the big-endian bytes into one value: 01 00 01 gives 65537.
  for (uint8_t b : key.publicExponent) rsa->pubexp = rsa->pubexp << 8 | b;
  BYTE* at = blob.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  for (const Field& field : kFields) {
    if (!PutNumber(key.*field.number, at, field.halves * half)) return "a key whose numbers CryptoAPI cannot hold";
    at += field.halves * half;
  }
  CryptContext use;
  DWORD size = 0;
  // The digest is set as the hash's value, so it is signed as it stands and not hashed again. The
  // last call only asks for the signature's size.
  if (!use.Acquire() || !CryptImportKey(use.provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &use.key) ||
      !CryptCreateHash(use.provider, CALG_SHA_256, 0, 0, &use.hash) ||
      !CryptSetHashParam(use.hash, HP_HASHVAL, digest, 0) ||
      !CryptSignHashW(use.hash, AT_SIGNATURE, nullptr, 0, nullptr, &size)) {
    return "the digest could not be signed with the key";
  }
  std::vector<BYTE> reversed(size);
  if (!CryptSignHashW(use.hash, AT_SIGNATURE, nullptr, 0, reversed.data(), &size)) {
    return "the digest could not be signed with the key";
  }
  // CryptoAPI gives the signature lowest byte first, while callers expect it big-endian. It is
  // stored only on success.
  signature->assign(reversed.rbegin(), reversed.rend());
  return "";
}
