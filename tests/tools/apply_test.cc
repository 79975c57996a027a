// korvane-pack apply, run as a program on generated installations.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_journal.h"

namespace {

namespace fs = std::filesystem;

// Loads a book file and returns each block's image.
std::vector<std::vector<uint8_t>> Images(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return BookFileImages(bytes);
}

TEST(ApplyCommandTest, AppliesGeneratedPackages) {
  ScratchDir dir;
  SampleInstallationOptions options;
  options.seed = 21;
  options.singleKeys = 300;
  options.singleBuckets = 61;
  options.sectionKeys = 20;
  options.editFraction = 0.1;
  options.editsReadme = false;
  const SampleInstallation sample = GenerateSampleInstallation(options);
  for (const auto& [name, bytes] : sample.oldFiles) {
    ASSERT_TRUE(WriteFileMakingFolders(dir.File("install/" + name), bytes));
  }
  ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), PackageBytes(sample.script)));
  ScriptWriter second;
  second.RawFile("notes.bak", "notes.txt", {'h', 'i'});
  ASSERT_TRUE(WriteWholeFile(dir.File("updb.dat"), PackageBytes(second.bytes())));

  PackRun run = RunPack("apply --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("upda.dat")) +
                        " " + ShellQuote(dir.File("updb.dat")));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("1. single book  book.bin  ok"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2. divided book data\\div.bin  ok"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1. raw file     notes.txt  ok"), std::string::npos) << run.out;
  Files expected = sample.newFiles;
  expected["notes.txt"] = {'h', 'i'};
  EXPECT_EQ(SnapshotFolder(dir.File("install")), expected);
}

// --threads reaches the engine: on one thread a large single book's block is
// one compress() call's bytes, as the model writes it; on three its new image
// is compressed in pieces, other bytes holding the same book. (That threads
// change no book, divided or single, is swept in the engine's suite:
// BookFileTest.ThreadsChangeNothing, LargeBlocksOnSeveralThreads.)
TEST(ApplyCommandTest, ThreadsReachTheEngine) {
  ScratchDir dir;
  std::mt19937_64 rng(22);
  BookGenOptions options;
  options.bucketCount = 7000;
  options.keyCount = 21'000;  // over 1 MiB of image
  BookModel single = GenerateBook(rng, options);
  const std::vector<uint8_t> oldSingle = SingleBookFileBytes(single);
  ScriptWriter writer;
  writer.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &single, 0.02));
  ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), PackageBytes(writer.bytes())));
  Files results[2];
  const char* counts[2] = {"1", "3"};
  for (int i = 0; i < 2; ++i) {
    const std::string install = dir.File(std::string("install-") + counts[i]);
    fs::create_directories(install);
    ASSERT_TRUE(WriteWholeFile(install + "/book.bin", oldSingle));
    const PackRun run = RunPack("apply --threads " + std::string(counts[i]) + " --dir " + ShellQuote(install) + " " +
                                ShellQuote(dir.File("upda.dat")));
    ASSERT_EQ(run.status, 0) << run.out;
    results[i] = SnapshotFolder(install);
  }
  EXPECT_EQ(results[0].at("book.bin"), SingleBookFileBytes(single));
  EXPECT_TRUE(results[1].at("book.bin") != results[0].at("book.bin")) << "the single book was not cut into pieces";
  EXPECT_EQ(Images(dir.File("install-3/book.bin")), std::vector<std::vector<uint8_t>>{single.Image()});
  EXPECT_EQ(results[1].at("book.bak"), oldSingle);
  EXPECT_NE(RunPack("apply --threads 0 --dir " + ShellQuote(dir.path()) + " x").status, 0);
}

// The dry run says what the engine will do first (undo what a killed run left)
// and where the engine would refuse (a folder under a target's name).
TEST(ApplyCommandTest, DryRunSeesWhatTheEngineSees) {
  ScratchDir dir;
  fs::create_directories(dir.File("install/readme.txt/inside"));
  ASSERT_TRUE(WriteWholeFile(dir.File("install/korvane-update.kvjournal"), KilledRunJournal("x.bak", "x.txt")));
  ScriptWriter writer;
  writer.RawFile("readme.bak", "readme.txt", {'2'});
  ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), PackageBytes(writer.bytes())));
  const PackRun run =
      RunPack("apply --dry-run --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("upda.dat")));
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("an interrupted update left korvane-update.kvjournal: it is undone first"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("command 1 (readme.txt) would fail: target readme.txt is a folder, not a file"),
            std::string::npos)
      << run.out;
}

// One file under two names: the dry run follows the engine's rule of which
// names are one file, so that what it says of each command is what the run
// then does.
TEST(ApplyCommandTest, DryRunKnowsOneFileUnderTwoNames) {
  ScratchDir dir;
  fs::create_directories(dir.File("install/data"));
  ScriptWriter writer;
  writer.RawFile("data\\new.bak", "data/new.txt", {'1'});
  writer.RawFile("data\\second.bak", ".\\data\\new.txt", {'2'});
  ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), PackageBytes(writer.bytes())));
  const std::string arguments = "--dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("upda.dat"));
  const PackRun dry = RunPack("apply --dry-run " + arguments);
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("1. raw file data/new.txt: no such file yet; writes 1 bytes"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("2. raw file .\\data\\new.txt: moves to backup data\\second.bak; writes 1 bytes"),
            std::string::npos)
      << dry.out;
  const PackRun run = RunPack("apply " + arguments);
  ASSERT_EQ(run.status, 0) << run.out;
  const Files after = SnapshotFolder(dir.File("install"));
  EXPECT_EQ(after.at("data/second.bak"), std::vector<uint8_t>{'1'});
  EXPECT_EQ(after.at("data/new.txt"), std::vector<uint8_t>{'2'});
  EXPECT_EQ(after.count("data/new.bak"), 0u);
}

// One file written twice with the same content: the second command finds it
// holding its content and no backup, and the dry run says what the run does.
TEST(ApplyCommandTest, DryRunKnowsAFileThatHoldsTheContentAlready) {
  ScratchDir dir;
  fs::create_directories(dir.File("install"));
  ASSERT_TRUE(WriteWholeFile(dir.File("install/a.txt"), {'0'}));
  ScriptWriter writer;
  writer.RawFile("a.v1", "a.txt", {'1'});
  writer.RawFile("a.v2", "a.txt", {'1'});
  ASSERT_TRUE(WriteWholeFile(dir.File("upda.dat"), PackageBytes(writer.bytes())));
  const std::string arguments = "--dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("upda.dat"));
  const PackRun dry = RunPack("apply --dry-run " + arguments);
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("1. raw file a.txt: moves to backup a.v1; writes 1 bytes"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("2. raw file a.txt: holds these 1 bytes already and has no backup, so it stays as it is"),
            std::string::npos)
      << dry.out;
  const PackRun run = RunPack("apply " + arguments);
  ASSERT_EQ(run.status, 0) << run.out;
  const Files after = SnapshotFolder(dir.File("install"));
  EXPECT_EQ(after.at("a.txt"), std::vector<uint8_t>{'1'});
  EXPECT_EQ(after.at("a.v1"), std::vector<uint8_t>{'0'});
  EXPECT_EQ(after.count("a.v2"), 0u);
}

TEST(ApplyCommandTest, FailuresAreOneClearLine) {
  ScratchDir dir;
  fs::create_directories(dir.File("install"));
  ScriptWriter failing;
  failing.RawFile("a.bak", "a.txt", {'a'});
  failing.SingleBook("book.bak", "book.bin", {});
  ASSERT_TRUE(WriteWholeFile(dir.File("bad.dat"), PackageBytes(failing.bytes())));
  ASSERT_TRUE(WriteWholeFile(dir.File("junk.dat"), {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ScriptWriter good;
  good.RawFile("b.bak", "b.txt", {'b'});
  ASSERT_TRUE(WriteWholeFile(dir.File("good.dat"), PackageBytes(good.bytes())));

  struct Case {
    std::string package;
    std::string says;
  } cases[] = {
      {"bad.dat", "bad.dat: command 2 (book.bin): backup file book.bak does not open"},
      {"junk.dat", "junk.dat: damaged package: its sizes are impossible for the file"},
      {"none.dat", "none.dat: package does not open"},
  };
  for (const Case& c : cases) {
    // A failing package is undone as a whole and does not stop the next one,
    // which is a transaction of its own.
    fs::remove_all(dir.File("install"));
    fs::create_directories(dir.File("install"));
    PackRun run = RunPack("apply --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File(c.package)) +
                          " " + ShellQuote(dir.File("good.dat")));
    EXPECT_NE(run.status, 0) << c.package;
    EXPECT_NE(run.out.find("korvane-pack: " + dir.File(c.says)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("; the installation is as it was before the update\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("good.dat: updated"), std::string::npos) << run.out;
    EXPECT_EQ(SnapshotFolder(dir.File("install")), (Files{{"b.txt", {'b'}}})) << c.package;
  }
  PackRun missing = RunPack("apply --dir " + ShellQuote(dir.File("nowhere")) + " " + ShellQuote(dir.File("good.dat")));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("installation folder " + dir.File("nowhere") + " does not exist"), std::string::npos)
      << missing.out;
  EXPECT_FALSE(fs::exists(dir.File("nowhere")));
  PackRun usage = RunPack("apply " + ShellQuote(dir.File("good.dat")));
  EXPECT_NE(usage.status, 0);
  EXPECT_NE(usage.out.find("missing --dir"), std::string::npos) << usage.out;
}

// The names of what stands directly in `folder`, as the disk spells them.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// On POSIX systems "\\" is a character of a folder's name, not a separator:
// --dir 'inst\\' is the folder of that name, and nothing (files, journal,
// lock) is written beside it; where no such folder exists, nothing at all.
TEST(ApplyCommandTest, AFolderThatEndsInABackslashIsThatFolder) {
  ScratchDir dir;
  ScriptWriter writer;
  writer.RawFile("a.bak", "a.txt", {'n', 'e', 'w'});
  ASSERT_TRUE(WriteWholeFile(dir.File("p.dat"), PackageBytes(writer.bytes())));
  fs::create_directories(dir.File("inst"));
  ASSERT_TRUE(WriteWholeFile(dir.File("inst/a.txt"), {'o', 'l', 'd'}));
  const std::string apply = "apply --dir " + ShellQuote(dir.File("inst\\")) + " " + ShellQuote(dir.File("p.dat"));

  PackRun run = RunPack(apply);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("inst\\ does not exist"), std::string::npos) << run.out;
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"inst", "p.dat"}));

  fs::create_directories(dir.File("inst\\"));
  ASSERT_TRUE(WriteWholeFile(dir.File("inst\\/a.txt"), {'o', 'l', 'd'}));
  run = RunPack(apply);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"inst", "inst\\", "p.dat"}));
  EXPECT_EQ(SnapshotFolder(dir.File("inst\\")), (Files{{"a.txt", {'n', 'e', 'w'}}, {"a.bak", {'o', 'l', 'd'}}}));
  EXPECT_EQ(SnapshotFolder(dir.File("inst")), (Files{{"a.txt", {'o', 'l', 'd'}}}));
}

// A name from a package reaches the terminal (and a log read on one) with
// every control character as "\\xNN": a target name that holds CR LF and an
// escape sequence cannot forge a line or retitle the terminal. Words of the
// command line likewise.
TEST(ApplyCommandTest, NamesCannotForgeLinesOrSendEscapes) {
  ScratchDir dir;
  const std::string forged = "a.txt\r\n==== x outcome: updated\x1b]0;pwned\x07.txt";
  ScriptWriter writer;
  writer.RawFile("a.bak", forged, {'x'});
  ASSERT_TRUE(WriteWholeFile(dir.File("p.dat"), PackageBytes(writer.bytes())));
  fs::create_directories(dir.File("install"));
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"apply --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("p.dat")),
       "unsafe name a.txt\\x0D\\x0A==== x outcome: updated\\x1B]0;pwned\\x07.txt: it "},
      {"apply --dry-run --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote(dir.File("p.dat")),
       "unsafe name a.txt\\x0D\\x0A==== x outcome: updated\\x1B]0;pwned\\x07.txt: it "},
      {"inspect " + ShellQuote(dir.File("p.dat")), "a.txt\\x0D\\x0A==== x outcome: updated\\x1B]0;pwned\\x07.txt"},
      {"apply --dir " + ShellQuote(dir.File("install")) + " " + ShellQuote("--\r\n\x1b]0;x"),
       "unknown option '--\\x0D\\x0A\\x1B]0;x'"},
      {"build " + ShellQuote("\x1b[2J"), "unexpected argument '\\x1B[2J'"},
      {ShellQuote("\r\x1b"), "unknown command '\\x0D\\x1B'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const PackRun run = RunPack(c.args);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find_first_of("\r\x1b\x07"), std::string::npos) << run.out;
    // Every line is one the program wrote: none begins with the forged text.
    EXPECT_EQ(run.out.find("\n===="), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\n]0;"), std::string::npos) << run.out;
  }
  EXPECT_TRUE(Entries(dir.File("install")).empty());
}

}  // namespace
