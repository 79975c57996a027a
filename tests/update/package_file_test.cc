// A package is read once, whole, through one handle: the bytes that the run
// applies are the bytes that UpdateOptions::onPackage is handed and that the
// support log hashes, even when the file under the package's name changes
// once it has been read.
#include "update/package_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/support_log.h"
#include "tests/test_util.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

namespace {

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> RawFilePackage(const char* content) {
  ScriptWriter script;
  script.RawFile("readme.bak", "readme.txt", std::vector<uint8_t>(content, content + strlen(content)));
  return PackageBytes(script.bytes());
}

TEST(PackageFileTest, ReadsTheWholeFileOnce) {
  ScratchDir dir;
  std::vector<uint8_t> large(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"small", {0x01, 0x00, 0xFF}},
      {"larger than a read", large},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.label);
    ASSERT_TRUE(WriteWholeFile(path, c.bytes));
    HeapBlock bytes;
    uint32_t size = 99;
    ASSERT_EQ(ReadPackageFile(path.c_str(), &bytes, &size), kPackageFileRead) << c.label;
    ASSERT_TRUE(bytes) << c.label;
    EXPECT_EQ(std::vector<uint8_t>(bytes.get(), bytes.get() + size), c.bytes) << c.label;
  }
  HeapBlock bytes;
  uint32_t size = 0;
  EXPECT_EQ(ReadPackageFile(dir.File("missing").c_str(), &bytes, &size), kPackageFileDoesNotOpen);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  EXPECT_EQ(ReadPackageFile(dir.File("folder").c_str(), &bytes, &size), kPackageFileIsFolder);
  // A FIFO under the package's name, with no writer: refused at once, never
  // waited on (a wait would end in the test's time limit).
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadPackageFile(dir.File("fifo").c_str(), &bytes, &size), kPackageFileDoesNotOpen);
}

// A package that does not open says why in the report, with the code that the
// failing call gave: never one that an earlier call left behind (a FIFO is
// opened and then refused by no failing call at all).
TEST(PackageFileTest, APackageThatDoesNotOpenReportsItsOwnCode) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(WriteWholeFile(dir.File("locked"), RawFilePackage("x")));
  ASSERT_EQ(chmod(dir.File("locked").c_str(), 0), 0);
  const bool asRoot = geteuid() == 0;  // root reads a file without rights all the same
  const struct {
    const char* label;
    std::string path;
    int code;
  } cases[] = {
      {"a FIFO", dir.File("fifo"), ENXIO},
      {"missing", dir.File("missing"), ENOENT},
      {"no right to read it", dir.File("locked"), asRoot ? 0 : EACCES},
  };
  for (const auto& c : cases) {
    if (c.code == 0) continue;
    SCOPED_TRACE(c.label);
    UpdateReport report;
    HeapBlock script;
    uint32_t size = 0;
    errno = EDOM;  // what an earlier call may have left
    EXPECT_EQ(ReadUpdatePackage(c.path.c_str(), &script, &size, &report), kUpdatePackageMissing);
    EXPECT_EQ(report.detail, kDetailPackageDoesNotOpen);
    EXPECT_EQ(report.systemError, c.code);
  }
}

// The package's checks and its script come from its bytes in memory, with the
// failures that reading it from the file gave.
TEST(PackageFileTest, ReadsTheScriptFromThePackagesBytes) {
  ScriptWriter script;
  script.RawFile("a.bak", "a.txt", {'x'});
  const std::vector<uint8_t> good = PackageBytes(script.bytes());
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  std::vector<uint8_t> absurd = good;
  absurd[0] = 0xFF;  // a compressed size beyond the package
  std::vector<uint8_t> garbled = good;
  garbled[10] ^= 0xFF;  // zlib data that does not uncompress
  const struct {
    const char* label;
    const std::vector<uint8_t>* bytes;
    UpdateResult result;
    UpdateDetail detail;
  } cases[] = {
      {"good", &good, kUpdateOk, kDetailNone},
      {"cut short", &cut, kUpdatePackageDamaged, kDetailPackageSizes},
      {"absurd size", &absurd, kUpdatePackageDamaged, kDetailPackageSizes},
      {"garbled", &garbled, kUpdatePackageDamaged, kDetailPackageDoesNotUncompress},
  };
  for (const auto& c : cases) {
    HeapBlock read;
    uint32_t size = 0;
    UpdateReport report;
    EXPECT_EQ(ReadPackageScript(c.bytes->data(), static_cast<uint32_t>(c.bytes->size()), &read, &size, &report),
              c.result)
        << c.label;
    EXPECT_EQ(report.detail, c.detail) << c.label;
    if (c.result == kUpdateOk) {
      EXPECT_EQ(std::vector<uint8_t>(read.get(), read.get() + size), script.bytes());
    }
  }
}

// Another package is put under the name once the run has read it (from the
// package hook, the last moment before its bytes are checked): the run
// applies the bytes it read, and the log's size and SHA-256 are theirs.
struct Swap {
  std::string path;
  std::vector<uint8_t> other;
  std::vector<uint8_t> handed;
  int calls = 0;
};

TEST(PackageFileTest, TheLogHashesTheBytesThatApply) {
  ScratchDir dir;
  const std::string install = dir.File("install");
  ASSERT_TRUE(PutFolder(install, {{"readme.txt", {'o', 'l', 'd'}}}));
  const std::vector<uint8_t> first = RawFilePackage("first");
  Swap swap{dir.File("upd.dat"), RawFilePackage("second, another package"), {}, 0};
  ASSERT_TRUE(WriteWholeFile(swap.path, first));
  SupportLog log;
  ASSERT_EQ(BeginSupportLog(&log, dir.File("run.log").c_str(), "test", "9.9.9"), 0);
  UpdateOptions options;
  options.context = &swap;
  options.onPackage = [](void* context, const char*, const uint8_t* bytes, uint32_t size) {
    Swap* s = static_cast<Swap*>(context);
    ++s->calls;
    s->handed.assign(bytes, bytes + size);
    ASSERT_TRUE(WriteWholeFile(s->path, s->other));
  };
  AttachSupportLog(&log, &options);
  UpdateReport report;
  EXPECT_EQ(ApplyUpdatePackage(swap.path.c_str(), install.c_str(), &report, &options), kUpdateOk);
  EndSupportLog(&log);
  EXPECT_EQ(swap.calls, 1);
  EXPECT_EQ(swap.handed, first);
  EXPECT_EQ(ReadText(install + "/readme.txt"), "first");
  char hex[65];
  ASSERT_EQ(HashBytes(first.data(), static_cast<uint32_t>(first.size()), hex), 0);
  const std::string line =
      "package " + swap.path + ": " + std::to_string(first.size()) + " bytes, SHA-256 " + hex + "\r\n";
  EXPECT_NE(ReadText(dir.File("run.log")).find(line), std::string::npos) << ReadText(dir.File("run.log"));
}

// A package that cannot be read is logged so, and the hook hears of it.
TEST(PackageFileTest, APackageThatCannotBeReadIsLogged) {
  ScratchDir dir;
  SupportLog log;
  ASSERT_EQ(BeginSupportLog(&log, dir.File("run.log").c_str(), "test", "9.9.9"), 0);
  UpdateOptions options;
  AttachSupportLog(&log, &options);
  UpdateReport report;
  EXPECT_EQ(ApplyUpdatePackage(dir.File("missing.dat").c_str(), dir.path().c_str(), &report, &options),
            kUpdatePackageMissing);
  EXPECT_EQ(report.detail, kDetailPackageDoesNotOpen);
  LogOutcome(&log, kUpdatePackageMissing, report);
  EndSupportLog(&log);
  EXPECT_NE(ReadText(dir.File("run.log")).find("package " + dir.File("missing.dat") + ": cannot be read\r\n"),
            std::string::npos);
}

}  // namespace
