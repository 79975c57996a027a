// Signing keys and signatures: made and checked here, and exchanged with
// openssl both ways, in the PEM forms it writes.
#include "tools/signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tools/file_io.h"
#include "update/package_key.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs a shell command; its exit status, and what it printed in `out`.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string printed;
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) printed.append(chunk, got);
  if (out != nullptr) *out = printed;
  return pclose(pipe);
}

PublicKey ReadPublic(const std::string& pem) {
  PublicKey key;
  EXPECT_EQ(ReadPublicKeyPem(pem.data(), pem.size(), &key), kKeyOk) << pem;
  return key;
}

struct Digest {
  uint8_t bytes[kSha256Size];
  explicit Digest(const std::string& data) { EXPECT_TRUE(HashSha256(data.data(), data.size(), bytes)); }
};

// A key made here signs; its public half, as its PEM reads back, checks the
// signature, and nothing else passes: another digest, a changed byte, a cut
// signature, another key.
TEST(SigningKeyTest, OnlyTheKeysOwnSignatureOfTheDigestHolds) {
  SigningKey key, other;
  ASSERT_EQ(NewSigningKey(2048, &key), "");
  ASSERT_EQ(NewSigningKey(2048, &other), "");
  const PublicKey publicKey = ReadPublic(PublicKeyPem(key));
  const PublicKey otherPublic = ReadPublic(PublicKeyPem(other));
  EXPECT_EQ(publicKey.modulusSize, 256);
  const Digest digest("a package"), another("another package");
  std::vector<uint8_t> signature;
  ASSERT_EQ(SignDigest(key, digest.bytes, &signature), "");
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(VerifySignature(publicKey, digest.bytes, signature.data(), signature.size()));
  EXPECT_FALSE(VerifySignature(publicKey, another.bytes, signature.data(), signature.size()));
  EXPECT_FALSE(VerifySignature(otherPublic, digest.bytes, signature.data(), signature.size()));
  EXPECT_FALSE(VerifySignature(publicKey, digest.bytes, signature.data(), signature.size() - 1));
  for (size_t at : {size_t{0}, size_t{100}, signature.size() - 1}) {
    std::vector<uint8_t> changed = signature;
    changed[at] ^= 0x01;
    EXPECT_FALSE(VerifySignature(publicKey, digest.bytes, changed.data(), changed.size())) << at;
  }
  // The key's PEM reads back as the same key; keys differ by their id.
  SigningKey readBack;
  ASSERT_EQ(ReadSigningKeyPem(SigningKeyPem(key), &readBack), "");
  EXPECT_EQ(readBack.modulus, key.modulus);
  EXPECT_EQ(readBack.coefficient, key.coefficient);
  EXPECT_NE(std::vector<uint8_t>(publicKey.id, publicKey.id + kSha256Size),
            std::vector<uint8_t>(otherPublic.id, otherPublic.id + kSha256Size));
}

TEST(SigningKeyTest, NewKeysAreOfTheDefaultSize) {
  SigningKey key;
  ASSERT_EQ(NewSigningKey(kNewKeyBits, &key), "");
  EXPECT_EQ(key.modulus.size() * 8, static_cast<size_t>(kNewKeyBits));
  EXPECT_EQ(key.publicExponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
}

// The forms openssl writes are read here and what is written here is read by
// openssl: keys, public keys (byte for byte the same PEM) and signatures.
TEST(SigningKeyTest, KeysAndSignaturesGoBothWaysWithOpenssl) {
  ScratchDir dir;
  const std::string theirs = dir.File("theirs.key"), theirsPub = dir.File("theirs.pub"), data = dir.File("data");
  ASSERT_EQ(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + theirs), 0);
  ASSERT_EQ(Shell("openssl pkey -in " + theirs + " -pubout -out " + theirsPub), 0);
  ASSERT_TRUE(WriteWholeFile(data, Bytes("what a publisher signs")));
  std::vector<uint8_t> pem, pubPem;
  ASSERT_TRUE(ReadWholeFile(theirs, &pem));
  ASSERT_TRUE(ReadWholeFile(theirsPub, &pubPem));
  SigningKey key;
  ASSERT_EQ(ReadSigningKeyPem(Text(pem), &key), "");
  EXPECT_EQ(PublicKeyPem(key), Text(pubPem));
  const PublicKey publicKey = ReadPublic(Text(pubPem));

  // Signed here, checked by openssl.
  const Digest digest("what a publisher signs");
  std::vector<uint8_t> signature;
  ASSERT_EQ(SignDigest(key, digest.bytes, &signature), "");
  ASSERT_TRUE(WriteWholeFile(dir.File("ours.sig"), signature));
  std::string said;
  EXPECT_EQ(
      Shell("openssl dgst -sha256 -verify " + theirsPub + " -signature " + dir.File("ours.sig") + " " + data, &said), 0)
      << said;
  // Signed by openssl, checked here.
  ASSERT_EQ(Shell("openssl dgst -sha256 -sign " + theirs + " -out " + dir.File("theirs.sig") + " " + data), 0);
  std::vector<uint8_t> theirSignature;
  ASSERT_TRUE(ReadWholeFile(dir.File("theirs.sig"), &theirSignature));
  EXPECT_TRUE(VerifySignature(publicKey, digest.bytes, theirSignature.data(), theirSignature.size()));

  // A key written here is a valid key to openssl, and the same key; the old
  // PKCS #1 form reads too.
  ASSERT_TRUE(WriteWholeFile(dir.File("ours.key"), Bytes(SigningKeyPem(key))));
  EXPECT_EQ(Shell("openssl pkey -in " + dir.File("ours.key") + " -check -noout", &said), 0) << said;
  EXPECT_EQ(Shell("openssl pkey -in " + dir.File("ours.key") + " -pubout", &said), 0);
  EXPECT_EQ(said, Text(pubPem));
  ASSERT_EQ(Shell("openssl rsa -in " + theirs + " -traditional -out " + dir.File("pkcs1.key")), 0);
  std::vector<uint8_t> pkcs1;
  ASSERT_TRUE(ReadWholeFile(dir.File("pkcs1.key"), &pkcs1));
  ASSERT_NE(Text(pkcs1).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  SigningKey fromPkcs1;
  ASSERT_EQ(ReadSigningKeyPem(Text(pkcs1), &fromPkcs1), "");
  EXPECT_EQ(fromPkcs1.privateExponent, key.privateExponent);
}

// korvane-pack key new: a private key for its owner alone and its public
// key, both as openssl reads them; never over a file that is there.
TEST(SigningKeyTest, KeyNewWritesBothHalvesAndOverwritesNothing) {
  ScratchDir dir;
  const std::string name = dir.File("publisher");
  const PackRun made = RunPack("key new --bits 2048 " + ShellQuote(name));
  ASSERT_EQ(made.status, 0) << made.out;
  struct stat info;
  ASSERT_EQ(stat((name + ".key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string said;
  EXPECT_EQ(Shell("openssl pkey -in " + ShellQuote(name + ".key") + " -check -noout", &said), 0) << said;
  EXPECT_EQ(Shell("openssl pkey -in " + ShellQuote(name + ".key") + " -pubout", &said), 0);
  std::vector<uint8_t> publicPem;
  ASSERT_TRUE(ReadWholeFile(name + ".pub", &publicPem));
  EXPECT_EQ(said, Text(publicPem));

  // A second key under the same name, or over a link planted there, is
  // refused and changes nothing.
  std::vector<uint8_t> before;
  ASSERT_TRUE(ReadWholeFile(name + ".key", &before));
  const PackRun again = RunPack("key new --bits 2048 " + ShellQuote(name));
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.out.find("exists already"), std::string::npos) << again.out;
  std::vector<uint8_t> after;
  ASSERT_TRUE(ReadWholeFile(name + ".key", &after));
  EXPECT_EQ(after, before);
  ASSERT_TRUE(WriteWholeFile(dir.File("elsewhere"), Bytes("kept")));
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("linked.key").c_str()), 0);
  EXPECT_NE(RunPack("key new --bits 2048 " + ShellQuote(dir.File("linked"))).status, 0);
  ASSERT_TRUE(ReadWholeFile(dir.File("elsewhere"), &after));
  EXPECT_EQ(Text(after), "kept");
  // A public key's place taken: the private key made for it goes again.
  ASSERT_TRUE(WriteWholeFile(dir.File("half.pub"), Bytes("taken")));
  EXPECT_NE(RunPack("key new --bits 2048 " + ShellQuote(dir.File("half"))).status, 0);
  EXPECT_FALSE(ReadWholeFile(dir.File("half.key"), &after));
}

// Public keys that are refused, each with its reason.
TEST(SigningKeyTest, PublicKeysThatAreRefused) {
  ScratchDir dir;
  const std::string ec = dir.File("ec.pub"), small = dir.File("small.pub");
  ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkey -pubout -out " + ec),
            0);
  ASSERT_EQ(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 | openssl pkey -pubout -out " + small),
            0);
  std::vector<uint8_t> ecPem, smallPem;
  ASSERT_TRUE(ReadWholeFile(ec, &ecPem));
  ASSERT_TRUE(ReadWholeFile(small, &smallPem));
  SigningKey key;
  ASSERT_EQ(NewSigningKey(2048, &key), "");
  const std::string good = PublicKeyPem(key);
  std::string cut = good;
  cut.erase(cut.find('\n') + 1, 65);  // a whole line of base64 gone: the DER ends early
  std::string badCharacter = good;
  badCharacter[40] = '*';
  std::string padded = good;
  padded.insert(padded.find("\n") + 1, "AA==");  // padding before the end

  const struct {
    const char* label;
    std::string pem;
    KeyResult result;
  } cases[] = {
      {"a good key", good, kKeyOk},
      {"no PEM", "ssh-rsa AAAAB3NzaC1yc2E", kKeyNotPem},
      {"a private key's block only", SigningKeyPem(key), kKeyNotPem},
      {"a character that is no base64", badCharacter, kKeyNotPem},
      {"padding in the middle", padded, kKeyNotPem},
      {"cut short", cut, kKeyDamaged},
      {"an elliptic curve key", Text(ecPem), kKeyNotRsa},
      {"1024 bits", Text(smallPem), kKeyUnusable},
  };
  for (const auto& c : cases) {
    PublicKey read;
    EXPECT_EQ(ReadPublicKeyPem(c.pem.data(), c.pem.size(), &read), c.result) << c.label;
  }
}

}  // namespace
