// Packages that a caller with the publisher's key, or an edition, may apply,
// and those refused before the folder is looked at, which stays as it was.
#include "update/package_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_util.h"
#include "tools/file_io.h"
#include "tools/package_sealer.h"
#include "tools/package_writer.h"
#include "tools/signing_key.h"
#include "update/update_package.h"

namespace {

// Returns a value, so a failure is recorded with EXPECT: gtest's ASSERT macros need a function
// that returns void. The caller goes on with the key after a failure.
PublicKey PublicOf(const SigningKey& key) {
  PublicKey publicKey;
  EXPECT_EQ(PublicKeyOf(key, &publicKey), kKeyOk);
  return publicKey;
}

// The two key pairs are static, made once before the suite's first test and shared by its tests,
// which only read them. key_ plays the publisher; otherKey_ stands for anyone else.
class PackageTrustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NewSigningKey(2048, &key_), "");
    ASSERT_EQ(NewSigningKey(2048, &otherKey_), "");
  }
  // One raw file command, sealed for `edition` with `key` (null: unsigned),
  // or not sealed at all.
  static std::vector<uint8_t> Package(bool sealed, const char* edition, const SigningKey* key) {
    ScriptWriter script;
    script.RawFile("readme.txt.bak", "readme.txt", Bytes("version 1.01\n"));
    std::vector<uint8_t> package = PackageBytes(script.bytes());
    if (!sealed) return package;
    // The manifest gets one entry of digests, to match the single raw file command in the script.
    ManifestFields fields;
    fields.edition = edition;
    CommandDigests digests;
    digests.writes.kind = kDigestBytes;
    fields.commands.push_back(digests);
    EXPECT_EQ(SealPackage(fields, key, &package), "");
    return package;
  }
  static SigningKey key_, otherKey_;
};
SigningKey PackageTrustTest::key_, PackageTrustTest::otherKey_;

// Each package through ApplyUpdatePackage with a key, an edition, both or
// neither: applied, or refused with its reason and the folder untouched.
TEST_F(PackageTrustTest, OnlyThePublishersPackagesForThisEditionApply) {
  // The cases hold this key's address, so it has to outlive the table.
  const PublicKey key = PublicOf(key_);
  std::vector<uint8_t> changed = Package(true, "A", &key_);
  // Flipped after sealing: XOR with 1 is sure to change the byte, so the signature no longer fits
  // the content.
  changed[20] ^= 0x01;  // inside the compressed script
  // `key` and `edition` are what the caller asks for, null meaning not asked; what the package was
  // sealed with is set in its Package call.
  struct Case {
    const char* label;
    std::vector<uint8_t> package;
    const PublicKey* key;
    const char* edition;
    UpdateDetail refused;  // kDetailNone: applies
  };
  // With the key, each refused row differs from the first in one respect, so its reason can come
  // from nothing else. Without a key a package with no seal applies even when an edition is asked
  // for, but a seal that is present must still be whole and name that edition.
  const Case cases[] = {
      {"signed, for this edition", Package(true, "A", &key_), &key, "A", kDetailNone},
      {"signed, for any edition", Package(true, "", &key_), &key, "A", kDetailNone},
      {"signed, no edition asked", Package(true, "B", &key_), &key, nullptr, kDetailNone},
      {"no seal", Package(false, "", nullptr), &key, "A", kDetailPackageUnsigned},
      {"an unsigned seal", Package(true, "A", nullptr), &key, "A", kDetailPackageUnsigned},
      {"another key's", Package(true, "A", &otherKey_), &key, "A", kDetailPackageOtherKey},
      {"changed since signed", changed, &key, "A", kDetailPackageChanged},
      {"signed, for another edition", Package(true, "B", &key_), &key, "A", kDetailPackageOtherEdition},
      {"unsigned, another edition, no key", Package(true, "B", nullptr), nullptr, "A", kDetailPackageOtherEdition},
      {"no seal, no key, an edition", Package(false, "", nullptr), nullptr, "A", kDetailNone},
      {"no key, no edition: as always", Package(false, "", nullptr), nullptr, nullptr, kDetailNone},
      {"a damaged seal, no key",
       [] {
         // One byte after the end of the sealed package is enough to damage the seal, and this is
         // refused even with no key to check.
         std::vector<uint8_t> bytes = Package(true, "A", nullptr);
         bytes.push_back(0);
         return bytes;
       }(),
       nullptr, "A", kDetailPackageSealDamaged},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that an update applied by one cannot show in the next.
    ScratchDir dir;
    const Files before = {{"readme.txt", Bytes("version 1.00\n")}};
    ASSERT_TRUE(PutFolder(dir.File("inst"), before));
    ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), c.package));
    UpdateOptions options;
    options.publisherKey = c.key;
    options.edition = c.edition;
    UpdateReport report;
    const UpdateResult result =
        ApplyUpdatePackage(dir.File("upda.dat").c_str(), dir.File("inst").c_str(), &report, &options);
    if (c.refused == kDetailNone) {
      EXPECT_EQ(result, kUpdateOk) << c.label;
      EXPECT_EQ(SnapshotFolder(dir.File("inst")).at("readme.txt"), Bytes("version 1.01\n")) << c.label;
      continue;
    }
    EXPECT_EQ(result, kUpdatePackageRefused) << c.label;
    EXPECT_EQ(report.detail, c.refused) << c.label;
    // The report's claim and the folder itself are checked apart; comparing the whole snapshot
    // also catches a stray file, such as a backup left behind.
    EXPECT_EQ(report.folderState, kFolderAsBefore) << c.label;
    EXPECT_EQ(SnapshotFolder(dir.File("inst")), before) << c.label;
  }
}

// korvane-pack apply --key and --edition: the refusal is one line and the
// exit status 1; the publisher's package applies.
TEST_F(PackageTrustTest, ApplyWithTheKeyRefusesWhatItDoesNotSign) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("pub.pub"), Bytes(PublicKeyPem(key_))));
  ASSERT_TRUE(WriteWholeFile(dir.File("signed.dat"), Package(true, "A", &key_)));
  // Same edition and content as signed.dat, so only the key can cause the refusal.
  ASSERT_TRUE(WriteWholeFile(dir.File("other.dat"), Package(true, "A", &otherKey_)));
  ASSERT_TRUE(PutFolder(dir.File("inst"), {{"readme.txt", Bytes("version 1.00\n")}}));
  const std::string common =
      "apply --key " + ShellQuote(dir.File("pub.pub")) + " --edition A --dir " + ShellQuote(dir.File("inst")) + " ";
  // The refusal must run first: both runs share one folder, and once signed.dat has applied,
  // readme.txt would no longer hold version 1.00.
  const PackRun refused = RunPack(common + ShellQuote(dir.File("other.dat")));
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("signed with another key than the publisher's"), std::string::npos) << refused.out;
  EXPECT_EQ(SnapshotFolder(dir.File("inst")).at("readme.txt"), Bytes("version 1.00\n"));
  const PackRun applied = RunPack(common + ShellQuote(dir.File("signed.dat")));
  EXPECT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(SnapshotFolder(dir.File("inst")).at("readme.txt"), Bytes("version 1.01\n"));
}

}  // namespace
