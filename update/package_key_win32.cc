// The signature's check through CryptoAPI: the key imported as a
// PUBLICKEYBLOB into the enhanced RSA and AES provider (advapi32; every
// Windows since XP SP3), the digest set as the hash's value.
#include <cstring>
#include <memory>

#include "stream/crypt_context_win32.h"
#include "update/package_key.h"

bool VerifySignature(const PublicKey& key, const uint8_t (&digest)[kSha256Size], const uint8_t* signature,
                     size_t size) {
  if (key.modulusSize == 0 || size != static_cast<size_t>(key.modulusSize)) return false;
  // BLOBHEADER, RSAPUBKEY, then the modulus little-endian.
  const size_t blobSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + static_cast<size_t>(key.modulusSize);
  std::unique_ptr<BYTE[]> blob(new BYTE[blobSize]());
  BLOBHEADER* header = reinterpret_cast<BLOBHEADER*>(blob.get());
  header->bType = PUBLICKEYBLOB;
  header->bVersion = CUR_BLOB_VERSION;
  header->aiKeyAlg = CALG_RSA_SIGN;
  RSAPUBKEY* rsa = reinterpret_cast<RSAPUBKEY*>(blob.get() + sizeof(BLOBHEADER));
  rsa->magic = 0x31415352;  // "RSA1"
  rsa->bitlen = static_cast<DWORD>(key.modulusSize) * 8;
  rsa->pubexp = 0;
  for (int32_t i = 0; i < key.exponentSize; ++i) rsa->pubexp = rsa->pubexp << 8 | key.exponent[i];
  BYTE* modulus = blob.get() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  for (int32_t i = 0; i < key.modulusSize; ++i) modulus[i] = key.modulus[key.modulusSize - 1 - i];
  // The signature little-endian too.
  std::unique_ptr<BYTE[]> reversed(new BYTE[size]);
  for (size_t i = 0; i < size; ++i) reversed[i] = signature[size - 1 - i];
  CryptContext use;
  return use.Acquire() && CryptImportKey(use.provider, blob.get(), static_cast<DWORD>(blobSize), 0, 0, &use.key) &&
         CryptCreateHash(use.provider, CALG_SHA_256, 0, 0, &use.hash) &&
         CryptSetHashParam(use.hash, HP_HASHVAL, digest, 0) &&
         CryptVerifySignatureW(use.hash, reversed.get(), static_cast<DWORD>(size), use.key, nullptr, 0);
}
