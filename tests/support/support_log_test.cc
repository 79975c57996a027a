// The support log's writer: Shift-JIS names in UTF-8, the packages' SHA-256,
// the file kept under its bound by dropping the oldest runs and while a run
// writes, every line one line whatever the names hold, no writing through a
// link, and the lines korvane-pack apply --log writes for a run that succeeds
// and one that fails.
#include "support/support_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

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

int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(SupportLogTest, ShiftJisNamesBecomeUtf8) {
  const struct {
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {"data\\div.bin", "data\\div.bin"},
      {"\x83\x41.txt", "\xE3\x82\xA2.txt"},  // katakana a
      {"\x95\x5C\\x", "\xE8\xA1\xA8\\x"},    // a character whose second byte is 0x5C
      {"\xB1", "\xEF\xBD\xB1"},              // half-width katakana a
      {"a\x80z", "a\\x80z"},                 // a byte that is no character
      {"x\x83", "x\\x83"},                   // a lead byte cut off
      {"\x85\x40", "\\x85\\x40"},            // a code that code page 932 does not define
      {"a\r\n==== b", "a\\x0D\\x0A==== b"},  // a line break
      {"\x1B]0;t\x07", "\\x1B]0;t\\x07"},    // a terminal's escape sequence
      {"\x7F\xFF", "\\x7F\\xFF"},
  };
  for (const auto& c : cases) {
    TextBuffer utf8;
    ASSERT_EQ(SjisToUtf8(c.sjis, &utf8), 0);
    EXPECT_STREQ(utf8.text, c.utf8) << c.sjis;
  }
}

TEST(SupportLogTest, HashesBytesWithSha256) {
  const struct {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(100000, 'a'), "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
  };
  for (const auto& c : cases) {
    char hex[65];
    ASSERT_EQ(
        HashBytes(reinterpret_cast<const uint8_t*>(c.content.data()), static_cast<uint32_t>(c.content.size()), hex), 0);
    EXPECT_STREQ(hex, c.sha256);
  }
}

// A log near its bound loses its oldest runs, whole, and keeps the newest
// ones and the byte-order mark; a small one is only appended to.
TEST(SupportLogTest, DropsTheOldestRunsToStayUnderTheBound) {
  ScratchDir dir;
  const std::string path = dir.File("run.log");
  std::string old = "\xEF\xBB\xBF";
  int runs = 0;
  while (old.size() < kSupportLogLimit) {
    old += "==== run " + std::to_string(runs++) + "\r\n" + std::string(9000, 'x') + "\r\n";
  }
  ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(old.begin(), old.end())));
  {
    SupportLog log;
    ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0);
    LogLine(&log, "a line");
    EndSupportLog(&log);
  }
  const std::string kept = ReadText(path);
  EXPECT_LE(static_cast<int64_t>(kept.size()), kSupportLogLimit);
  EXPECT_EQ(kept.compare(0, 9, "\xEF\xBB\xBF==== r"), 0) << kept.substr(0, 20);
  EXPECT_EQ(Count(kept, "==== run 0\r\n"), 0);
  EXPECT_EQ(Count(kept, "==== run " + std::to_string(runs - 1) + "\r\n"), 1);
  EXPECT_EQ(Count(kept, "==== test 9.9.9, "), 1);
  EXPECT_NE(kept.find("a line\r\n==== run ended after "), std::string::npos);

  const size_t before = kept.size();
  {
    SupportLog log;
    ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0);
    EndSupportLog(&log);
  }
  const std::string appended = ReadText(path);
  EXPECT_EQ(appended.compare(0, before, kept), 0) << "the second run is appended";
  EXPECT_EQ(Count(appended, "==== test 9.9.9, "), 2);
  EXPECT_EQ(Count(appended, "\xEF\xBB\xBF"), 1);
}

// korvane-pack apply --log: a package with a Shift-JIS name that applies,
// then one whose command fails: each command's result, the package's size
// and SHA-256, the outcome with the engine's detail.
TEST(SupportLogTest, ApplyWritesTheRunToItsLog) {
  ScratchDir dir;
  ASSERT_TRUE(PutFolder(dir.File("install"), {{"readme.txt", {'o', 'l', 'd'}}}));
  ScriptWriter good;
  good.RawFile("\x83\x41.bak", "\x83\x41.txt", {'n', 'e', 'w'});
  ASSERT_TRUE(WriteWholeFile(dir.File("good.dat"), PackageBytes(good.bytes())));
  ScriptWriter bad;
  bad.RawFile("readme.bak", "readme.txt", {'n', 'e', 'w'});
  bad.SingleBook("book.bak", "book.bin", {});  // neither the book nor its backup is there
  ASSERT_TRUE(WriteWholeFile(dir.File("bad.dat"), PackageBytes(bad.bytes())));
  std::vector<uint8_t> goodBytes;
  ASSERT_TRUE(ReadWholeFile(dir.File("good.dat"), &goodBytes));
  const size_t size = goodBytes.size();
  char hex[65];
  ASSERT_EQ(HashBytes(goodBytes.data(), static_cast<uint32_t>(size), hex), 0);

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

// A log of any size is cut down to its newest runs at the start of a run,
// never refused: one of some megabytes, one far larger, and a damaged one
// in which no run begins (nothing of it stays).
TEST(SupportLogTest, CutsALogOfAnySizeDownAtTheStart) {
  ScratchDir dir;
  const struct {
    const char* label;
    int64_t size;
    bool marked;
  } cases[] = {
      {"4 MiB", 4 * 1024 * 1024 + 100, true},
      {"50 MiB", 50 * 1024 * 1024, true},
      {"3 MiB without runs", 3 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("big.log");
    std::string old = "\xEF\xBB\xBF";
    const std::string filler = std::string(9000, c.marked ? 'x' : '=') + "\r\n";
    int runs = 0;
    while (static_cast<int64_t>(old.size()) < c.size) {
      if (c.marked) old += "==== run " + std::to_string(runs++) + "\r\n";
      old += filler;
    }
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(old.begin(), old.end()))) << c.label;
    {
      SupportLog log;
      ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0) << c.label;
      LogLine(&log, "a line");
      EndSupportLog(&log);
    }
    const std::string kept = ReadText(path);
    EXPECT_LE(static_cast<int64_t>(kept.size()), kSupportLogLimit) << c.label;
    EXPECT_EQ(kept.compare(0, 3, "\xEF\xBB\xBF"), 0) << c.label;
    EXPECT_EQ(Count(kept, "\xEF\xBB\xBF"), 1) << c.label;
    EXPECT_EQ(Count(kept, "==== test 9.9.9, "), 1) << c.label;
    EXPECT_NE(kept.find("a line\r\n==== run ended after "), std::string::npos) << c.label;
    if (c.marked) {
      EXPECT_EQ(kept.compare(3, 9, "==== run "), 0) << c.label << ": whole runs stay";
      EXPECT_EQ(Count(kept, "==== run " + std::to_string(runs - 1) + "\r\n"), 1) << c.label;
      EXPECT_GT(kept.size(), static_cast<size_t>(kSupportLogLimit / 2)) << c.label << ": the newest runs stay";
    } else {
      EXPECT_EQ(kept.compare(3, 15, "==== test 9.9.9"), 0) << c.label << ": nothing of a damaged log stays";
    }
  }
}

// A run that writes more than the bound leaves stops its lines with one that
// says so, and still ends with its last line: the file stays under the bound.
TEST(SupportLogTest, ARunStaysUnderTheBound) {
  ScratchDir dir;
  const std::string path = dir.File("run.log");
  {
    SupportLog log;
    ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0);
    const std::string name(200, 'n');
    for (int i = 0; i < 10000; ++i) LogLine(&log, "  command %d: %s: ok", i + 1, name.c_str());
    EndSupportLog(&log);
  }
  const std::string text = ReadText(path);
  EXPECT_LE(static_cast<int64_t>(text.size()), kSupportLogLimit);
  EXPECT_GT(static_cast<int64_t>(text.size()), kSupportLogLimit - 4096);
  EXPECT_EQ(Count(text, "  ... the log is cut short here"), 1);
  EXPECT_EQ(Count(text, "  command 10000: "), 0);
  const size_t last = text.rfind("\r\n==== run ended after ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.find("\r\n", last + 2), text.size() - 2) << "the run's last line ends the file";
  EXPECT_NE(text.rfind("here: this run's further lines would take it past its bound\r\n==== run ended"),
            std::string::npos);
}

// Names from a package, a disk or the system that hold line breaks, a run's
// mark or a terminal's escape sequence: every line of the log begins as the
// writer's lines begin, and no control byte but the lines' CR LF is written.
TEST(SupportLogTest, EveryLineIsOneLineWhateverTheNamesHold) {
  ScratchDir dir;
  const std::string path = dir.File("run.log");
  const char* const forged = "a\r\n==== x outcome: updated";
  const char* const escape = "\x1B]0;title\x07";
  {
    SupportLog log;
    ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0);
    TextBuffer folder;
    SjisToUtf8(forged, &folder);
    LogLine(&log, "installation folder %s (given with --dir)", folder.text);
    // A folder's name as the system gives it, in UTF-8, straight into a line.
    LogLine(&log, "edition x: %s%s\xE2\x80\xAEz (found in the registry)", forged, escape);
    UpdateOptions options;
    AttachSupportLog(&log, &options);
    const std::string package = std::string(forged) + escape;
    const uint8_t bytes[] = {1, 2, 3};
    options.onPackage(options.context, package.c_str(), bytes, sizeof bytes);
    options.onPackage(options.context, package.c_str(), nullptr, 0);
    UpdateCommandInfo info = {0, kRawFileCommand, escape, forged, kUpdateOk};
    options.onCommand(options.context, &info);
    UpdateProgress waiting = {};
    waiting.step = kStepWaitingForFile;
    waiting.targetName = forged;
    options.onProgress(options.context, &waiting);
    options.onHeld(options.context, forged, escape, kPhaseChanging);
    UpdateProgress gaveUp = waiting;
    gaveUp.step = kStepWaitEnded;
    gaveUp.waitEnd = kHoldGaveUp;
    gaveUp.holderName = escape;
    options.onProgress(options.context, &gaveUp);
    UpdateReport report;
    report.result = kUpdateTargetFailed;
    report.detail = kDetailFileHeld;
    report.commandIndex = 0;
    CopyReportName(report.targetName, forged);
    CopyReportName(report.refusedName, forged);
    CopyReportName(report.holderName, escape);
    report.folderState = kFolderNotRestored;
    CopyReportName(report.unrestoredName, forged);
    CopyReportName(report.unrestoredHolderName, escape);
    LogOutcome(&log, kUpdateTargetFailed, report);
    EndSupportLog(&log);
  }
  const std::string text = ReadText(path);
  ASSERT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const char* const starts[] = {"==== test 9.9.9, ",  "installation folder ", "edition ",
                                "package ",           "  command ",           "  waited ",
                                "  the run gives up", "  outcome: FAILED",    "==== run ended after "};
  int lines = 0;
  for (size_t at = 3; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the log ends in the middle of a line";
    const std::string line = text.substr(at, end - at);
    bool known = false;
    for (const char* start : starts) known = known || line.compare(0, strlen(start), start) == 0;
    EXPECT_TRUE(known) << line;
    for (const char byte : line) {
      EXPECT_FALSE(static_cast<uint8_t>(byte) < 0x20 || byte == 0x7F) << "byte " << int{byte} << " in " << line;
    }
    EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << "a character that reorders text: " << line;
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, 10) << text;
  EXPECT_EQ(Count(text, "a\\x0D\\x0A==== x outcome: updated"), 8) << text;
  EXPECT_EQ(Count(text, "\\x1B]0;title\\x07"), 7) << text;
  EXPECT_EQ(Count(text, "outcome: updated\r\n"), 0) << text;
}

// Each wait for a held file as the engine reports it: one line when the file
// came free (after the question too, naming the program the question named),
// the question's line and the player's answer, the line that the run gave up
// when it did; a second wait for the same file is a wait of its own, and the
// outcome adds no wait of its own.
TEST(SupportLogTest, WaitsForHeldFilesAreLoggedAsTheEngineReportsThem) {
  ScratchDir dir;
  const std::string path = dir.File("run.log");
  {
    SupportLog log;
    ASSERT_EQ(BeginSupportLog(&log, path.c_str(), "test", "9.9.9"), 0);
    struct Answers {
      std::vector<bool> again;
      static bool Ask(void* context, const char* /*name*/, const char* /*holder*/, UpdatePhase /*phase*/) {
        Answers& answers = *static_cast<Answers*>(context);
        const bool again = !answers.again.empty() && answers.again.front();
        if (!answers.again.empty()) answers.again.erase(answers.again.begin());
        return again;
      }
    } answers{{true, false}};
    UpdateOptions options;
    options.onHeld = Answers::Ask;
    options.context = &answers;
    AttachSupportLog(&log, &options);
    const auto report = [&options](UpdateStep step, const char* name, HoldEnd end, const char* holder) {
      const UpdateProgress progress{-1, step, -1, name, 10, kPhaseChanging, end, holder};
      options.onProgress(options.context, &progress);
    };
    report(kStepWaitingForFile, "book.bin", kHoldNotEnded, nullptr);
    report(kStepWaitEnded, "book.bin", kHoldFreed, "");
    report(kStepWaitingForFile, "book.bin", kHoldNotEnded, nullptr);
    EXPECT_TRUE(options.onHeld(options.context, "book.bin", "Game.exe", kPhaseChanging));
    report(kStepWaitEnded, "book.bin", kHoldFreed, "Game.exe");
    const UpdateCommandInfo info = {0, kRawFileCommand, "book.bak", "book.bin", kUpdateOk};
    options.onCommand(options.context, &info);
    report(kStepWaitingForFile, "data\\div.bin", kHoldNotEnded, nullptr);
    EXPECT_FALSE(options.onHeld(options.context, "data\\div.bin", "Game.exe", kPhaseChanging));
    report(kStepWaitEnded, "data\\div.bin", kHoldGaveUp, "Game.exe");
    UpdateReport failed;
    failed.result = kUpdateTargetFailed;
    failed.detail = kDetailFileHeld;
    failed.commandIndex = 1;
    CopyReportName(failed.refusedName, "data\\div.bin");
    CopyReportName(failed.holderName, "Game.exe");
    LogOutcome(&log, kUpdateTargetFailed, failed);
    EndSupportLog(&log);
  }
  // The lines after the run's first, with every time as "T".
  const std::string text = std::regex_replace(ReadText(path), std::regex("[0-9]+\\.[0-9]+ s"), "T s");
  const size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  const size_t outcome = text.find("  outcome: FAILED");
  ASSERT_NE(outcome, std::string::npos) << text;
  EXPECT_EQ(text.substr(first + 2, outcome - first - 2),
            "  waited T s for book.bin, held by a program the system does not name: the file came free\r\n"
            "  waited T s for book.bin, held by Game.exe\r\n"
            "  the player chose to wait again\r\n"
            "  waited T s for book.bin, held by Game.exe: the file came free\r\n"
            "  command 1: book.bin (backup book.bak): ok\r\n"
            "  waited T s for data\\div.bin, held by Game.exe\r\n"
            "  the run gives up on the held file\r\n")
      << text;
  EXPECT_EQ(Count(text, "  waited "), 4) << "the outcome ends no wait: " << text;
}

// The log is never written through a link, nor into anything but a regular
// file of its own: the run goes on without it, and what the name leads to
// stays as it was (a link that leads nowhere makes nothing there).
TEST(SupportLogTest, NeverWritesThroughALink) {
  ScratchDir dir;
  const std::string outside = dir.File("outside.txt");
  const std::string secret(2 * 1024 * 1024, 's');
  ASSERT_TRUE(WriteWholeFile(outside, std::vector<uint8_t>(secret.begin(), secret.end())));
  const struct {
    const char* label;
    int (*make)(const std::string& outside, const std::string& name);
  } cases[] = {
      {"symbolic link", [](const std::string& o, const std::string& n) { return symlink(o.c_str(), n.c_str()); }},
      {"hard link", [](const std::string& o, const std::string& n) { return link(o.c_str(), n.c_str()); }},
      {"link that leads nowhere",
       [](const std::string& o, const std::string& n) { return symlink((o + ".new").c_str(), n.c_str()); }},
      {"FIFO", [](const std::string&, const std::string& n) { return mkfifo(n.c_str(), 0600); }},
      {"folder", [](const std::string&, const std::string& n) { return mkdir(n.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    const std::string name = dir.File(std::string(c.label) + ".log");
    ASSERT_EQ(c.make(outside, name), 0) << c.label;
    SupportLog log;
    EXPECT_EQ(BeginSupportLog(&log, name.c_str(), "test", "9.9.9"), -1) << c.label;
    LogLine(&log, "a line");
    EndSupportLog(&log);
    EXPECT_EQ(ReadText(outside), secret) << c.label;
    EXPECT_NE(access((outside + ".new").c_str(), F_OK), 0) << c.label;
  }
  // A file of its own is written.
  SupportLog log;
  EXPECT_EQ(BeginSupportLog(&log, dir.File("own.log").c_str(), "test", "9.9.9"), 0);
  EndSupportLog(&log);
  EXPECT_EQ(ReadText(dir.File("own.log")).compare(0, 8, "\xEF\xBB\xBF==== "), 0);
}

// korvane-pack apply --log with a log that cannot be written (a link to a
// file elsewhere, a folder, a log far over its bound): the packages apply all
// the same, a warning says why there is no log, and the exit code is the
// apply's.
TEST(SupportLogTest, ApplyGoesOnWithoutALogItCannotWrite) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("outside.txt"), {'k', 'e', 'e', 'p'}));
  ASSERT_EQ(symlink(dir.File("outside.txt").c_str(), dir.File("link.log").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("folder.log").c_str(), 0700), 0);
  ScriptWriter script;
  script.RawFile("readme.bak", "readme.txt", {'n', 'e', 'w'});
  ASSERT_TRUE(WriteWholeFile(dir.File("upd.dat"), PackageBytes(script.bytes())));
  for (const char* name : {"link.log", "folder.log"}) {
    const std::string install = dir.File(std::string("install-") + name);
    ASSERT_TRUE(PutFolder(install, {{"readme.txt", {'o', 'l', 'd'}}}));
    const PackRun run = RunPack("apply --log " + ShellQuote(dir.File(name)) + " --dir " + ShellQuote(install) + " " +
                                ShellQuote(dir.File("upd.dat")));
    EXPECT_EQ(run.status, 0) << name << "\n" << run.out;
    EXPECT_NE(run.out.find("warning: apply: cannot write the log"), std::string::npos) << run.out;
    EXPECT_EQ(ReadText(install + "/readme.txt"), "new") << name;
    EXPECT_EQ(ReadText(dir.File("outside.txt")), "keep") << name;
  }
}

}  // namespace
