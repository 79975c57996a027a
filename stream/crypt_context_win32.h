// The handles of one use of CryptoAPI's enhanced RSA and AES provider
// (advapi32, every Windows since XP SP3), released in the order they were
// made. Windows only.
#pragma once

#include <windows.h>
// After windows.h.
#include <wincrypt.h>

struct CryptContext {
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  HCRYPTHASH hash = 0;

  CryptContext() = default;
  CryptContext(const CryptContext&) = delete;
  CryptContext& operator=(const CryptContext&) = delete;
  ~CryptContext() {
    if (hash != 0) CryptDestroyHash(hash);
    if (key != 0) CryptDestroyKey(key);
    if (provider != 0) CryptReleaseContext(provider, 0);
  }

  // A provider with no stored keys: hashes, and keys made or imported for
  // this use only.
  bool Acquire() { return CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT); }
};
