// A package's seal: its manifest and the publisher's signature, written by
// build and read by the updater's engine. Every byte of a signed package
// counts; a reader that knows only the script applies a sealed package as
// before; the manifest's digests are those of the folders it was built from.
#include "update/package_seal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "book/book_format.h"
#include "stream/le_bytes.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/content_digest.h"
#include "tools/file_io.h"
#include "tools/package_sealer.h"
#include "tools/package_writer.h"
#include "tools/signing_key.h"
#include "update/update_package.h"

namespace {

PublicKey PublicOf(const SigningKey& key) {
  PublicKey publicKey;
  EXPECT_EQ(PublicKeyOf(key, &publicKey), kKeyOk);
  return publicKey;
}

// One raw file command, packed.
std::vector<uint8_t> SmallPackage() {
  ScriptWriter script;
  script.RawFile("readme.txt.bak", "readme.txt", Bytes("version 1.01\n"));
  return PackageBytes(script.bytes());
}

ManifestFields Fields() {
  ManifestFields fields;
  fields.edition = "A";
  fields.fromVersion = "1.00";
  fields.toVersion = "1.01";
  CommandDigests command;
  command.reads.kind = kDigestBytes;
  memset(command.reads.sha256, 0x11, kSha256Size);
  command.writes.kind = kDigestBytes;
  memset(command.writes.sha256, 0x22, kSha256Size);
  fields.commands.push_back(command);
  return fields;
}

// What the updater's engine makes of `package` with `key`: the seal found and
// the signature holding, or the first thing that fails.
std::string Check(const std::vector<uint8_t>& package, const PublicKey& key) {
  PackageSeal seal;
  const SealResult found = FindPackageSeal(package.data(), static_cast<uint32_t>(package.size()), &seal);
  if (found != kSealFound) return found == kSealNone ? "no seal" : "damaged seal";
  const SignatureCheck check = CheckPackageSignature(package.data(), seal, key);
  if (check != kSignatureHolds) return "signature " + std::to_string(check);
  PackageManifest manifest;
  if (ReadPackageManifest(seal, &manifest) != kManifestRead) return "damaged manifest";
  return "holds";
}

class PackageSealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NewSigningKey(2048, &key_), "");
    ASSERT_EQ(NewSigningKey(2048, &otherKey_), "");
  }
  static SigningKey key_, otherKey_;
};
SigningKey PackageSealTest::key_, PackageSealTest::otherKey_;

// A signed package holds for its key. Every single byte changed anywhere (the
// package's header, the compressed script, the seal's head, the manifest, the
// key id, the signature's size, the signature), a byte added or taken away,
// and the signature no longer holds or the seal is no seal.
TEST_F(PackageSealTest, EveryByteOfASignedPackageCounts) {
  std::vector<uint8_t> package = SmallPackage();
  const size_t scriptEnd = package.size();
  ASSERT_EQ(SealPackage(Fields(), &key_, &package), "");
  const PublicKey key = PublicOf(key_);
  ASSERT_EQ(Check(package, key), "holds");
  EXPECT_GT(package.size(), scriptEnd + kSealHeadSize + kSealTailSize + 256);
  for (size_t i = 0; i < package.size(); ++i) {
    std::vector<uint8_t> changed = package;
    changed[i] ^= 0x01;
    EXPECT_NE(Check(changed, key), "holds") << "byte " << i << " of " << package.size();
  }
  std::vector<uint8_t> longer = package;
  longer.push_back(0);
  EXPECT_EQ(Check(longer, key), "damaged seal");
  const std::vector<uint8_t> shorter(package.begin(), package.end() - 1);
  EXPECT_EQ(Check(shorter, key), "damaged seal");
}

// Another key's package, an unsigned seal and a package without a seal are
// each told apart; an unsigned package still carries a readable manifest.
TEST_F(PackageSealTest, WhoSignedIsToldApart) {
  const PublicKey key = PublicOf(key_);
  std::vector<uint8_t> other = SmallPackage(), unsignedPackage = SmallPackage();
  const std::vector<uint8_t> bare = SmallPackage();
  ASSERT_EQ(SealPackage(Fields(), &otherKey_, &other), "");
  ASSERT_EQ(SealPackage(Fields(), nullptr, &unsignedPackage), "");
  EXPECT_EQ(Check(other, key), "signature " + std::to_string(kSignatureOtherKey));
  EXPECT_EQ(Check(unsignedPackage, key), "signature " + std::to_string(kSignatureMissing));
  EXPECT_EQ(Check(bare, key), "no seal");
  // The other key's id put in place of the signer's is caught by the
  // signature itself.
  std::vector<uint8_t> forged = other;
  PackageSeal seal;
  ASSERT_EQ(FindPackageSeal(forged.data(), static_cast<uint32_t>(forged.size()), &seal), kSealFound);
  memcpy(forged.data() + (seal.keyId - forged.data()), key.id, kSha256Size);
  EXPECT_EQ(Check(forged, key), "signature " + std::to_string(kSignatureBroken));

  ASSERT_EQ(FindPackageSeal(unsignedPackage.data(), static_cast<uint32_t>(unsignedPackage.size()), &seal), kSealFound);
  PackageManifest manifest;
  ASSERT_EQ(ReadPackageManifest(seal, &manifest), kManifestRead);
  EXPECT_STREQ(manifest.product, "Korvane");
  EXPECT_STREQ(manifest.edition, "A");
  EXPECT_STREQ(manifest.fromVersion, "1.00");
  EXPECT_STREQ(manifest.toVersion, "1.01");
  ASSERT_EQ(manifest.commandCount, 1u);
  const CommandDigests digests = CommandDigestsAt(manifest, 0);
  EXPECT_EQ(digests.reads.kind, kDigestBytes);
  EXPECT_EQ(digests.reads.sha256[31], 0x11);
  EXPECT_EQ(digests.writes.sha256[0], 0x22);
}

// Manifests that are not as their format says are refused, and texts that
// cannot stand in one are refused when sealing, leaving the package alone.
TEST_F(PackageSealTest, DamagedManifestsAndBadTextsAreRefused) {
  struct Case {
    const char* label;
    size_t at;  // offset in the manifest; SIZE_MAX: drop the last byte
    uint8_t value;
    ManifestResult expected;
  };
  // The manifest: format, 4 texts ("Korvane", "A", "1.00", "1.01"), count, digests.
  const size_t count = 1 + 8 + 2 + 5 + 5, record = count + 4;
  const Case cases[] = {
      {"newer format", 0, 2, kManifestNewerFormat},
      {"format 0", 0, 0, kManifestDamaged},
      {"a control character in a text", 1 + 1, 0x07, kManifestDamaged},
      {"a text running past the end", 1, 200, kManifestDamaged},
      {"one command more than there are", count, 2, kManifestDamaged},
      {"an unknown digest kind", record, 3, kManifestDamaged},
      {"a write digest of nothing", record + 1 + kSha256Size, kDigestAbsent, kManifestDamaged},
      {"a record cut short", SIZE_MAX, 0, kManifestDamaged},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> manifest = EncodeManifest(Fields());
    if (c.at == SIZE_MAX) {
      manifest.pop_back();
    } else {
      manifest[c.at] = c.value;
    }
    PackageSeal seal;
    seal.manifest = manifest.data();
    seal.manifestSize = static_cast<uint32_t>(manifest.size());
    PackageManifest read;
    EXPECT_EQ(ReadPackageManifest(seal, &read), c.expected) << c.label;
  }
  for (const char* text :
       {"1.01\n", "version \x81\x40", "a-version-name-longer-than-the-sixty-three-bytes-a-manifest-holds"}) {
    ManifestFields fields = Fields();
    fields.toVersion = text;
    std::vector<uint8_t> package = SmallPackage();
    const std::vector<uint8_t> before = package;
    EXPECT_NE(SealPackage(fields, &key_, &package), "") << text;
    EXPECT_EQ(package, before) << text;
  }
}

// A reader that knows only the script (the engine as it has always read
// packages) applies a sealed package exactly as the same package unsealed.
TEST_F(PackageSealTest, TodaysReaderAppliesASealedPackageAsBefore) {
  ScratchDir dir;
  std::vector<uint8_t> sealed = SmallPackage();
  const std::vector<uint8_t> bare = sealed;
  ASSERT_EQ(SealPackage(Fields(), &key_, &sealed), "");
  for (const char* folder : {"bare", "sealed"}) {
    ASSERT_TRUE(PutFolder(dir.File(folder), {{"readme.txt", Bytes("version 1.00\n")}}));
  }
  ASSERT_TRUE(WriteWholeFile(dir.File("bare.dat"), bare));
  ASSERT_TRUE(WriteWholeFile(dir.File("sealed.dat"), sealed));
  UpdateReport report;
  ASSERT_EQ(ApplyUpdatePackage(dir.File("bare.dat").c_str(), dir.File("bare").c_str(), &report, nullptr), kUpdateOk);
  ASSERT_EQ(ApplyUpdatePackage(dir.File("sealed.dat").c_str(), dir.File("sealed").c_str(), &report, nullptr),
            kUpdateOk);
  EXPECT_EQ(SnapshotFolder(dir.File("sealed")), SnapshotFolder(dir.File("bare")));
  EXPECT_EQ(SnapshotFolder(dir.File("sealed")).at("readme.txt"), Bytes("version 1.01\n"));
}

// A book is digested by its content: the same images compressed another way
// (another zlib level, as another writer would), or with a key's entries in
// another order (as a writer other than the updater may leave them), give the
// same digest; one entry changed gives another. A file that is no book is
// digested by its bytes, and nothing at all is kDigestAbsent.
TEST_F(PackageSealTest, BooksAreDigestedByTheirContentWhoeverWroteThem) {
  ScratchDir dir;
  std::mt19937_64 rng(11);
  BookGenOptions options;
  options.keyCount = 200;
  options.bucketCount = 31;
  options.maxEntries = 4;
  BookModel book = GenerateBook(rng, options);
  book.SortEntries();
  // A single book file of `image`, its block compressed at zlib's `level`.
  auto bookFile = [](const std::vector<uint8_t>& image, int level) {
    uLongf compressedSize = compressBound(image.size());
    std::vector<uint8_t> data(compressedSize);
    EXPECT_EQ(compress2(data.data(), &compressedSize, image.data(), image.size(), level), Z_OK);
    std::vector<uint8_t> file(kSingleBookMagic, kSingleBookMagic + 8);
    uint8_t sizes[8];
    StoreLe32(sizes, static_cast<uint32_t>(compressedSize));
    StoreLe32(sizes + 4, static_cast<uint32_t>(image.size()));
    file.insert(file.end(), sizes, sizes + 8);
    file.insert(file.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(compressedSize));
    return file;
  };
  BookModel reordered = book;
  for (auto& chain : reordered.buckets) {
    for (ModelNode& node : chain) std::reverse(node.entries.begin(), node.entries.end());
  }
  BookModel edited = book;
  edited.buckets[0].empty() ? edited.buckets[1][0].entries[0].value ^= 1 : edited.buckets[0][0].entries[0].value ^= 1;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"default", bookFile(book.Image(), Z_DEFAULT_COMPRESSION)},
      {"fastest", bookFile(book.Image(), 1)},
      {"reordered", bookFile(reordered.Image(), 9)},
      {"edited", bookFile(edited.Image(), Z_DEFAULT_COMPRESSION)},
      {"text", Bytes("version 1.00\n")},
  };
  std::map<std::string, FileDigest> digests;
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(WriteWholeFile(dir.File(name), bytes));
    ASSERT_EQ(DigestInstalledFile(dir.File(name), &digests[name]), "") << name;
  }
  EXPECT_NE(files[0].second, files[1].second);  // the bytes differ
  for (const char* same : {"fastest", "reordered"}) {
    EXPECT_EQ(digests[same].kind, kDigestBook) << same;
    EXPECT_EQ(0, memcmp(digests[same].sha256, digests["default"].sha256, kSha256Size)) << same;
  }
  EXPECT_NE(0, memcmp(digests["edited"].sha256, digests["default"].sha256, kSha256Size));
  EXPECT_EQ(digests["text"].kind, kDigestBytes);
  FileDigest none;
  none.kind = kDigestBook;
  EXPECT_EQ(DigestInstalledFile(dir.File("absent"), &none), "");
  EXPECT_EQ(none.kind, kDigestAbsent);
}

// build seals what it writes: the manifest's digests are those of OLD_DIR's
// files and of the files that applying the package leaves (books by their
// content, whichever compressor wrote them); verify says whether the
// signature is the given key's.
TEST_F(PackageSealTest, BuildSealsAndVerifyChecks) {
  ScratchDir dir;
  auto q = [&](const char* name) { return ShellQuote(dir.File(name)); };
  ASSERT_EQ(RunPack("gen demo --seed 5 --dir " + q("old") + " --new-dir " + q("new")).status, 0);
  ASSERT_EQ(RunPack("key new " + q("pub")).status, 0);
  ASSERT_EQ(RunPack("key new " + q("other")).status, 0);
  const PackRun build = RunPack("build --old " + q("old") + " --new " + q("new") + " -o " + q("upda.dat") +
                                " --edition A --from 1.00 --to 1.01 --sign " + q("pub.key"));
  ASSERT_EQ(build.status, 0) << build.out;
  EXPECT_NE(build.out.find("signed with"), std::string::npos) << build.out;

  const PackRun holds = RunPack("verify --key " + q("pub.pub") + " " + q("upda.dat"));
  EXPECT_EQ(holds.status, 0) << holds.out;
  EXPECT_NE(holds.out.find("the signature holds"), std::string::npos) << holds.out;
  EXPECT_NE(holds.out.find("Korvane, edition A, 1.00 -> 1.01"), std::string::npos) << holds.out;
  const PackRun other = RunPack("verify --key " + q("other.pub") + " " + q("upda.dat"));
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find("signed with another key"), std::string::npos) << other.out;
  const PackRun badText =
      RunPack("build --old " + q("old") + " --new " + q("new") + " -o " + q("x.dat") + " --to '1.01 beta\t2'");
  EXPECT_EQ(badText.status, 1) << badText.out;

  // The digests: OLD_DIR's files before, the applied folder's after.
  std::vector<uint8_t> package;
  ASSERT_TRUE(ReadWholeFile(dir.File("upda.dat"), &package));
  PackageSeal seal;
  PackageManifest manifest;
  ASSERT_EQ(FindPackageSeal(package.data(), static_cast<uint32_t>(package.size()), &seal), kSealFound);
  ASSERT_EQ(ReadPackageManifest(seal, &manifest), kManifestRead);
  CopyFolder(dir.File("old"), dir.File("inst"));
  ASSERT_EQ(RunPack("apply --dir " + q("inst") + " " + q("upda.dat")).status, 0);
  const char* targets[] = {"book.bin", "data/div.bin", "data/\xE5\xAE\x9A\xE8\xB7\xA1.txt", "readme.txt"};
  ASSERT_EQ(manifest.commandCount, 4u);
  for (uint32_t i = 0; i < manifest.commandCount; ++i) {
    const CommandDigests expected = CommandDigestsAt(manifest, i);
    FileDigest before, after;
    ASSERT_EQ(DigestInstalledFile(dir.File("old") + "/" + targets[i], &before), "");
    ASSERT_EQ(DigestInstalledFile(dir.File("inst") + "/" + targets[i], &after), "");
    EXPECT_EQ(before.kind, expected.reads.kind) << targets[i];
    EXPECT_EQ(0, memcmp(before.sha256, expected.reads.sha256, kSha256Size)) << targets[i];
    EXPECT_EQ(after.kind, expected.writes.kind) << targets[i];
    EXPECT_EQ(0, memcmp(after.sha256, expected.writes.sha256, kSha256Size)) << targets[i];
  }
}

}  // namespace
