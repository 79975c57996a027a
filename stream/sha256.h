// SHA-256 as the system provides it: Nettle on POSIX, CryptoAPI (the
// enhanced RSA and AES provider) on Windows. Nothing of the hash is written
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kSha256Size = 32;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `size` bytes. False once the system's hash has failed (on Windows:
  // no provider), after which Finish fails too.
  bool Update(const void* data, size_t size);
  // The digest of everything added. False when the hash failed; the object is
  // spent either way.
  bool Finish(uint8_t (&digest)[kSha256Size]);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The SHA-256 of `size` bytes at `data`. False when the system's hash fails.
bool HashSha256(const void* data, size_t size, uint8_t (&digest)[kSha256Size]);

// `digest` as 64 lower-case hexadecimal digits and a NUL.
void Sha256Hex(const uint8_t (&digest)[kSha256Size], char (&hex)[2 * kSha256Size + 1]);
