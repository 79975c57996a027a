// The signature's check through Nettle.
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include "update/package_key.h"

bool VerifySignature(const PublicKey& key, const uint8_t (&digest)[kSha256Size], const uint8_t* signature,
                     size_t size) {
  // A key that was never filled in has modulusSize 0 and verifies nothing.
  if (key.modulusSize == 0 || size != static_cast<size_t>(key.modulusSize)) return false;
  rsa_public_key rsa;
  rsa_public_key_init(&rsa);
  mpz_t value;
  mpz_init(value);
  nettle_mpz_set_str_256_u(rsa.n, static_cast<size_t>(key.modulusSize), key.modulus);
  nettle_mpz_set_str_256_u(rsa.e, static_cast<size_t>(key.exponentSize), key.exponent);
  nettle_mpz_set_str_256_u(value, size, signature);
  // The prepare call must come first: it sets the size that the verification relies on, and
  // returns 0 for a modulus it cannot use. The result is kept so that both numbers are freed on
  // every path.
  const bool valid = rsa_public_key_prepare(&rsa) != 0 && rsa_sha256_verify_digest(&rsa, digest, value) != 0;
  mpz_clear(value);
  rsa_public_key_clear(&rsa);
  return valid;
}
