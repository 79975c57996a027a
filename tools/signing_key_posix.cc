// Making keys and signing through Nettle, with the system's random bytes.
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "tools/signing_key.h"

namespace {

// Nettle's source of random bytes: the kernel's.
void SystemRandom(void* /*context*/, size_t length, uint8_t* bytes) {
  while (length > 0) {
    const ssize_t got = getrandom(bytes, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      abort();  // no randomness: no key and no signature may be made
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
}

std::vector<uint8_t> Bytes(const mpz_t value) {
  std::vector<uint8_t> bytes(nettle_mpz_sizeinbase_256_u(value));
  nettle_mpz_get_str_256(bytes.size(), bytes.data(), value);
  return bytes;
}

void Set(mpz_t value, const std::vector<uint8_t>& bytes) {
  nettle_mpz_set_str_256_u(value, bytes.size(), bytes.data());
}

// Nettle's two halves of a key, cleared when done.
struct NettleKey {
  rsa_public_key pub;
  rsa_private_key priv;
  NettleKey() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
  }
  ~NettleKey() {
    rsa_private_key_clear(&priv);
    rsa_public_key_clear(&pub);
  }
};

}  // namespace

std::string NewSigningKey(int bits, SigningKey* key) {
  NettleKey made;
  mpz_set_ui(made.pub.e, 65537);
  if (rsa_generate_keypair(&made.pub, &made.priv, nullptr, SystemRandom, nullptr, nullptr, static_cast<unsigned>(bits),
                           0) == 0) {
    return "the key could not be made";
  }
  key->modulus = Bytes(made.pub.n);
  key->publicExponent = Bytes(made.pub.e);
  key->privateExponent = Bytes(made.priv.d);
  key->prime1 = Bytes(made.priv.p);
  key->prime2 = Bytes(made.priv.q);
  key->exponent1 = Bytes(made.priv.a);
  key->exponent2 = Bytes(made.priv.b);
  key->coefficient = Bytes(made.priv.c);
  return "";
}

std::string SignDigest(const SigningKey& key, const uint8_t (&digest)[kSha256Size], std::vector<uint8_t>* signature) {
  NettleKey use;
  Set(use.pub.n, key.modulus);
  Set(use.pub.e, key.publicExponent);
  Set(use.priv.d, key.privateExponent);
  Set(use.priv.p, key.prime1);
  Set(use.priv.q, key.prime2);
  Set(use.priv.a, key.exponent1);
  Set(use.priv.b, key.exponent2);
  Set(use.priv.c, key.coefficient);
  if (rsa_public_key_prepare(&use.pub) == 0 || rsa_private_key_prepare(&use.priv) == 0) {
    return "the private key's numbers do not make a key";
  }
  mpz_t value;
  mpz_init(value);
  // The timing-resistant form, which also checks the result against the
  // public key.
  const bool signed_ = rsa_sha256_sign_digest_tr(&use.pub, &use.priv, nullptr, SystemRandom, digest, value) != 0;
  if (signed_) {
    // As long as the modulus: leading zero bytes kept.
    const std::vector<uint8_t> bytes = Bytes(value);
    signature->assign(key.modulus.size() - bytes.size(), 0);
    signature->insert(signature->end(), bytes.begin(), bytes.end());
  }
  mpz_clear(value);
  return signed_ ? "" : "the digest could not be signed with the key";
}
