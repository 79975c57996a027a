// SHA-256 through Nettle.
#include <nettle/sha2.h>

#include "stream/sha256.h"

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(new State) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, size_t size) {
  sha256_update(&state_->context, size, static_cast<const uint8_t*>(data));
  // Nettle's update returns nothing to check, so this body has no failure to report.
  return true;
}

bool Sha256::Finish(uint8_t (&digest)[kSha256Size]) {
  // Also resets the context to the state that sha256_init gives.
  sha256_digest(&state_->context, kSha256Size, digest);
  return true;
}
