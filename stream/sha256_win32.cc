// SHA-256 through CryptoAPI: the enhanced RSA and AES provider, which every
// Windows since XP SP3 ships in advapi32 (no other DLL).
#include "stream/crypt_context_win32.h"
#include "stream/sha256.h"

struct Sha256::State {
  CryptContext use;
  bool failed = false;
};

Sha256::Sha256() : state_(new State) {
  state_->failed =
      !state_->use.Acquire() || !CryptCreateHash(state_->use.provider, CALG_SHA_256, 0, 0, &state_->use.hash);
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  while (!state_->failed && size > 0) {
    // CryptHashData takes a DWORD of bytes at a time.
    const DWORD count = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    state_->failed = !CryptHashData(state_->use.hash, bytes, count, 0);
    bytes += count;
    size -= count;
  }
  return !state_->failed;
}

bool Sha256::Finish(uint8_t (&digest)[kSha256Size]) {
  DWORD size = kSha256Size;
  const bool ok =
      !state_->failed && CryptGetHashParam(state_->use.hash, HP_HASHVAL, digest, &size, 0) && size == kSha256Size;
  state_->failed = true;
  return ok;
}
