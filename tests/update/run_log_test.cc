// The support log's writer: Shift-JIS names in UTF-8, the packages' SHA-256,
// the file kept under its bound by dropping the oldest runs, and the lines
// korvane-pack apply --log writes for a run that succeeds and one that fails.
#include "update/run_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_util.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

namespace {

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return std::string(bytes.begin(), bytes.end());
}

int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(RunLogTest, ShiftJisNamesBecomeUtf8) {
  const struct {
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {"data\\div.bin", "data\\div.bin"}, {"\x83\x41.txt", "\xE3\x82\xA2.txt"},  // katakana a
      {"\x95\x5C\\x", "\xE8\xA1\xA8\\x"},  // a character whose second byte is 0x5C
      {"\xB1", "\xEF\xBD\xB1"},            // half-width katakana a
      {"a\x80z", "a\xEF\xBF\xBDz"},        // a byte that is no character
      {"x\x83", "x\xEF\xBF\xBD"},          // a lead byte cut off
  };
  for (const auto& c : cases) {
    TextBuffer utf8;
    ASSERT_EQ(SjisToUtf8(c.sjis, &utf8), 0);
    EXPECT_STREQ(utf8.text, c.utf8) << c.sjis;
  }
}

TEST(RunLogTest, HashesFilesWithSha256) {
  ScratchDir dir;
  const struct {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(100000, 'a'), "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteWholeFile(dir.File("f"), std::vector<uint8_t>(c.content.begin(), c.content.end())));
    uint64_t size = 0;
    char hex[65];
    ASSERT_EQ(HashFile(dir.File("f").c_str(), &size, hex), 0);
    EXPECT_EQ(size, c.content.size());
    EXPECT_STREQ(hex, c.sha256);
  }
  uint64_t size = 0;
  char hex[65];
  EXPECT_EQ(HashFile(dir.File("missing").c_str(), &size, hex), -1);
}

// A log near its bound loses its oldest runs, whole, and keeps the newest
// ones and the byte-order mark; a small one is only appended to.
TEST(RunLogTest, DropsTheOldestRunsToStayUnderTheBound) {
  ScratchDir dir;
  const std::string path = dir.File("run.log");
  std::string old = "\xEF\xBB\xBF";
  int runs = 0;
  while (old.size() < kRunLogLimit) {
    old += "==== run " + std::to_string(runs++) + "\r\n" + std::string(9000, 'x') + "\r\n";
  }
  ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(old.begin(), old.end())));
  {
    RunLog log;
    ASSERT_EQ(BeginRunLog(&log, path.c_str(), "test", "9.9.9"), 0);
    LogLine(&log, "a line");
    EndRunLog(&log);
  }
  const std::string kept = ReadText(path);
  EXPECT_LE(static_cast<int64_t>(kept.size()), kRunLogLimit);
  EXPECT_EQ(kept.compare(0, 9, "\xEF\xBB\xBF==== r"), 0) << kept.substr(0, 20);
  EXPECT_EQ(Count(kept, "==== run 0\r\n"), 0);
  EXPECT_EQ(Count(kept, "==== run " + std::to_string(runs - 1) + "\r\n"), 1);
  EXPECT_EQ(Count(kept, "==== test 9.9.9, "), 1);
  EXPECT_NE(kept.find("a line\r\n==== run ended after "), std::string::npos);

  const size_t before = kept.size();
  {
    RunLog log;
    ASSERT_EQ(BeginRunLog(&log, path.c_str(), "test", "9.9.9"), 0);
    EndRunLog(&log);
  }
  const std::string appended = ReadText(path);
  EXPECT_EQ(appended.compare(0, before, kept), 0) << "the second run is appended";
  EXPECT_EQ(Count(appended, "==== test 9.9.9, "), 2);
  EXPECT_EQ(Count(appended, "\xEF\xBB\xBF"), 1);
}

// korvane-pack apply --log: a package with a Shift-JIS name that applies,
// then one whose command fails: each command's result, the package's size
// and SHA-256, the outcome with the engine's detail.
TEST(RunLogTest, ApplyWritesTheRunToItsLog) {
  ScratchDir dir;
  ASSERT_TRUE(PutFolder(dir.File("install"), {{"readme.txt", {'o', 'l', 'd'}}}));
  ScriptWriter good;
  good.RawFile("\x83\x41.bak", "\x83\x41.txt", {'n', 'e', 'w'});
  ASSERT_TRUE(WriteWholeFile(dir.File("good.dat"), PackageBytes(good.bytes())));
  ScriptWriter bad;
  bad.RawFile("readme.bak", "readme.txt", {'n', 'e', 'w'});
  bad.SingleBook("book.bak", "book.bin", {});  // neither the book nor its backup is there
  ASSERT_TRUE(WriteWholeFile(dir.File("bad.dat"), PackageBytes(bad.bytes())));
  uint64_t size = 0;
  char hex[65];
  ASSERT_EQ(HashFile(dir.File("good.dat").c_str(), &size, hex), 0);

  const PackRun run =
      RunPack("apply --log " + ShellQuote(dir.File("run.log")) + " --dir " + ShellQuote(dir.File("install")) + " " +
              ShellQuote(dir.File("good.dat")) + " " + ShellQuote(dir.File("bad.dat")));
  EXPECT_EQ(run.status, 1) << run.out;
  const std::string log = ReadText(dir.File("run.log"));
  EXPECT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
  for (const std::string& line : {
           std::string("==== korvane-pack "),
           "package " + dir.File("good.dat") + ": " + std::to_string(size) + " bytes, SHA-256 " + hex + "\r\n",
           std::string("  command 1: \xE3\x82\xA2.txt (backup \xE3\x82\xA2.bak): ok\r\n"),
           std::string("  command 1: readme.txt (backup readme.bak): ok\r\n"),
           std::string("  command 2: book.bin (backup book.bak): FAILED\r\n"),
           std::string("  outcome: FAILED (result -1, detail 1): "),
           std::string("the installation is as it was before the update\r\n"),
           std::string("exit code 1\r\n==== run ended after "),
       }) {
    EXPECT_EQ(Count(log, line), 1) << line << "\n" << log;
  }
  EXPECT_EQ(Count(log, "  outcome: updated\r\n"), 1) << log;
}

}  // namespace
