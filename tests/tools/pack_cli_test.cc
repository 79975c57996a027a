// korvane-pack's authoring commands run as a program: build, inspect,
// apply --dry-run, book diff and stat, help and errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "korvane_version.h"
#include "tests/test_util.h"
#include "tests/tools/install_pair.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

namespace {

namespace fs = std::filesystem;

// Counts newlines, so text after the last newline is not a line. A message that must be one line
// has to end in its newline to count as 1.
size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs korvane-pack with LC_ALL set to `locale`.
PackRun RunWithLocale(const char* locale, const std::string& args) {
  // The value is copied before setenv runs, because the pointer from getenv may not outlive a
  // change to the environment.
  const char* saved = getenv("LC_ALL");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("LC_ALL", locale, 1);
  PackRun run = RunPack(args);
  // Unset and empty are different states, so the pointer decides which to restore, not the copied
  // text. The setting belongs to the whole process, and without this step later tests would run
  // under the wrong locale.
  if (saved != nullptr) {
    setenv("LC_ALL", restore.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  return run;
}

// Each test gets a new fixture object and with it its own scratch folder, so the fixed names used
// below, such as old, new and upda.dat, do not meet between tests.
class PackCliTest : public ::testing::Test {
 protected:
  // RunPack takes the whole command line as one string, so each path is quoted to stay one
  // argument whatever characters it holds.
  std::string Q(const std::string& name) const { return ShellQuote(dir.File(name)); }
  // The demo's two installations and the package built from them.
  PackRun BuildDemo() {
    // The check is an EXPECT because an ASSERT needs a function that returns void. If gen fails,
    // the failure is recorded and build still runs; callers look at the status of build, which is
    // what they get back. The seed is fixed, so the counts and sizes the tests expect belong to
    // this one demo.
    PackRun gen = RunPack("gen demo --seed 3 --dir " + Q("old") + " --new-dir " + Q("new"));
    EXPECT_EQ(gen.status, 0) << gen.out;
    return RunPack("build --old " + Q("old") + " --new " + Q("new") + " -o " + Q("upda.dat"));
  }
  ScratchDir dir;
};

TEST_F(PackCliTest, HelpOnEverySubcommand) {
  const char* commands[] = {"--help",           "build --help", "inspect --help",   "apply --help",
                            "verify --help",    "book --help",  "book dump --help", "book stat --help",
                            "book diff --help", "gen --help",   "gen book --help",  "gen demo --help",
                            "build -h"};
  for (const char* command : commands) {
    PackRun run = RunPack(command);
    EXPECT_EQ(run.status, 0) << command;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the output.
    EXPECT_EQ(run.out.rfind("usage: korvane-pack", 0), 0u) << command << ": " << run.out;
  }
}

// --version prints the project's version alone; the tool's help names it in
// its first line and tells of --version.
TEST_F(PackCliTest, VersionIsTheProjectVersion) {
  const std::string version = KORVANE_VERSION_TEXT;
  // The text and the three numbers are separate macros, so a version changed in only one of them
  // fails here.
  EXPECT_EQ(version, std::to_string(KORVANE_VERSION_MAJOR) + "." + std::to_string(KORVANE_VERSION_MINOR) + "." +
                         std::to_string(KORVANE_VERSION_PATCH));
  PackRun run = RunPack("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "korvane-pack " + version + "\n");

  PackRun help = RunPack("--help");
  EXPECT_EQ(help.status, 0);
  // If the help has no newline at all, find gives npos and substr takes the whole text.
  const std::string firstLine = help.out.substr(0, help.out.find('\n'));
  EXPECT_TRUE(Has(firstLine, "usage: korvane-pack COMMAND")) << firstLine;
  EXPECT_TRUE(Has(firstLine, version)) << firstLine;
  EXPECT_TRUE(Has(help.out, "'korvane-pack --version'")) << help.out;
}

TEST_F(PackCliTest, ErrorsAreOneLineAndFail) {
  // The file exists and can be read, but its one byte is neither a book nor a package, and it is
  // no folder either. So it serves several cases: as a book with the wrong content, as the target
  // of --dir, and as a package argument where the folder is what must be reported.
  ASSERT_TRUE(WriteWholeFile(dir.File("a.bin"), {'a'}));
  const std::string a = Q("a.bin");
  // The quoted empty suffix reaches the program as a real, empty argument. The lone byte 0xFF is
  // not UTF-8 and is expected back as the four characters \xFF, which is why that expectation
  // escapes the backslash. In the last case 70000 keys fall into one bucket, above the limit of
  // 65535.
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"frob", "unknown command 'frob'"},
      {"build --old " + a, "build: missing --old OLD_DIR, --new NEW_DIR or -o PACKAGE"},
      {"build --old", "build: --old takes the old installation folder"},
      {"build --fast", "build: unexpected argument '--fast'"},
      {"build --old " + Q("none") + " --new " + Q("none") + " -o " + Q("p.dat"), "none: not a folder"},
      {"build --backup-suffix '' --old x --new y -o z", "--backup-suffix takes a suffix"},
      {"inspect", "inspect: missing PACKAGE"},
      {"inspect " + Q("none.dat"), "none.dat: cannot be read"},
      {"apply --dry-run --dir " + Q("none") + " " + a,
       "apply: installation folder " + dir.File("none") + " does not exist"},
      {"apply --dir " + Q("none") + " " + a, "apply: installation folder " + dir.File("none") + " does not exist"},
      {"apply --dir " + a + " " + a, "is not a folder"},
      // Words are the engine's Shift-JIS: a name that it cannot write is
      // refused, never mangled into another.
      {"apply --dir " + Q("café") + " " + a,
       "the command line: '" + dir.File("café") + "' has characters that Shift-JIS cannot write"},
      {"apply --dir " + Q("\xFF") + " " + a, "the command line: '" + dir.File("\\xFF") + "' is not UTF-8"},
      {"book diff " + a, "book diff: takes two files"},
      {"book diff " + a + " " + a, "not a book file"},
      {"book stat " + a, "not a book file"},
      {"book frob", "book: unknown action 'frob'"},
      {"gen frob", "gen: unknown kind 'frob'"},
      {"gen book --keys 70000 --buckets 1 -o " + Q("full.bin"),
       "gen book: more keys in one bucket than a book can hold (65535)"},
  };
  for (const Case& c : cases) {
    PackRun run = RunPack(c.args);
    EXPECT_GT(run.status, 0) << c.args;
    // One line is the limit for each case, so an error followed by the usage text would fail.
    EXPECT_EQ(Lines(run.out), 1u) << c.args << ": " << run.out;
    EXPECT_EQ(run.out.rfind("korvane-pack: ", 0), 0u) << run.out;
    EXPECT_TRUE(Has(run.out, c.says)) << c.args << ": " << run.out;
  }
  EXPECT_FALSE(fs::exists(dir.File("full.bin"))) << "a refused book is not written";
}

TEST_F(PackCliTest, BuildInspectAndApplyTheDemo) {
  PackRun build = BuildDemo();
  // The rest of the test reads the package, so it stops here if there is none.
  ASSERT_EQ(build.status, 0) << build.out;
  // An unchanged file gets no command, and a file that is only in the old folder brings a warning
  // while the status stays 0. Names inside the package are written with a backslash, although the
  // files on disk are reached with a slash.
  EXPECT_TRUE(Has(build.out, "4 commands, 1 file unchanged")) << build.out;
  EXPECT_TRUE(Has(build.out, "1. single book  book.bin: ")) << build.out;
  EXPECT_TRUE(Has(build.out, "2. divided book data\\div.bin: ")) << build.out;
  EXPECT_TRUE(Has(build.out, "whole (new file)")) << build.out;
  EXPECT_TRUE(Has(build.out, "korvane-pack: warning: notes.txt is only in OLD_DIR")) << build.out;
  EXPECT_TRUE(Has(build.out, "checked: applied to a copy of OLD_DIR")) << build.out;
  EXPECT_FALSE(Has(build.out, "\r")) << "no progress when the output is not a terminal";

  // Without a locale of its own this call runs under whatever the environment has, so the lines
  // checked here hold only ASCII names.
  PackRun inspect = RunPack("inspect " + Q("upda.dat"));
  EXPECT_EQ(inspect.status, 0) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "1. single book  book.bin.bak -> book.bin: ")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "       section 0: ")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "4. raw file     readme.txt.bak -> readme.txt: 37 bytes")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "\n4 commands\n")) << inspect.out;
  // The Shift-JIS name: decoded for a UTF-8 terminal, raw bytes where the
  // terminal's encoding has no such characters.
  PackRun decoded = RunWithLocale("C.UTF-8", "inspect " + Q("upda.dat"));
  EXPECT_TRUE(Has(decoded.out, "data\\\xe5\xae\x9a\xe8\xb7\xa1.txt")) << decoded.out;
  // Each two-byte character becomes one group in angle brackets, so two characters give two
  // groups, and the ASCII rest of the name stays readable.
  PackRun ascii = RunWithLocale("C", "inspect " + Q("upda.dat"));
  EXPECT_TRUE(Has(ascii.out, "data\\<92 e8><90 d5>.txt")) << ascii.out;

  // The package is applied to a copy, which leaves the old folder as it was built from.
  CopyFolder(dir.File("old"), dir.File("install"));
  PackRun apply = RunPack("apply --dir " + Q("install") + " " + Q("upda.dat"));
  EXPECT_EQ(apply.status, 0) << apply.out;
  // The books are compared through book diff, which returns 0 only when it finds nothing, so a
  // failure lists the keys and entries that are wrong instead of just unequal bytes.
  for (const char* name : {"book.bin", "data/div.bin"}) {
    PackRun diff = RunPack("book diff " + Q(std::string("new/") + name) + " " + Q(std::string("install/") + name));
    EXPECT_EQ(diff.status, 0) << diff.out;
    EXPECT_TRUE(Has(diff.out, "no difference")) << diff.out;
  }
}

// Folders with Japanese names, as a Linux user names them (UTF-8): the
// demo's installations, package and copy all under such names.
TEST_F(PackCliTest, FoldersWithJapaneseNames) {
  ASSERT_EQ(RunPack("gen demo --seed 3 --dir " + Q("旧版") + " --new-dir " + Q("新版")).status, 0);
  // The literal is UTF-8, so this shows that gen made the file under a name that a UTF-8 path
  // finds.
  ASSERT_TRUE(fs::exists(dir.File("新版/data/定跡.txt")));
  PackRun build = RunPack("build --old " + Q("旧版") + " --new " + Q("新版") + " -o " + Q("更新.dat"));
  ASSERT_EQ(build.status, 0) << build.out;
  CopyFolder(dir.File("旧版"), dir.File("導入先"));
  PackRun apply = RunPack("apply --dir " + Q("導入先") + " " + Q("更新.dat"));
  ASSERT_EQ(apply.status, 0) << apply.out;
  // The snapshot is keyed by the name's Shift-JIS bytes: 92 E8 and 90 D5 are the same two
  // characters as in the UTF-8 path above.
  EXPECT_EQ(SnapshotFolder(dir.File("導入先")).count("data/\x92\xE8\x90\xD5.txt"), 1u);
  PackRun diff = RunPack("book diff " + Q("新版/book.bin") + " " + Q("導入先/book.bin"));
  EXPECT_TRUE(Has(diff.out, "no difference")) << diff.out;
}

TEST_F(PackCliTest, BuildRefusesWithOneLineAndWritesNothing) {
  ASSERT_EQ(RunPack("gen demo --seed 3 --dir " + Q("old") + " --new-dir " + Q("new")).status, 0);
  // The demo builds by itself, as the other tests show, so the one file in a folder that the old
  // side lacks is the sole cause of the refusal.
  fs::create_directories(dir.File("new/extra"));
  ASSERT_TRUE(WriteWholeFile(dir.File("new/extra/x.txt"), {'x'}));
  PackRun run = RunPack("build --old " + Q("old") + " --new " + Q("new") + " -o " + Q("upda.dat"));
  EXPECT_EQ(run.status, 1);
  // The whole output is compared, so a warning printed before the error would fail the test as
  // well.
  EXPECT_EQ(run.out,
            "korvane-pack: build: extra\\x.txt: its folder is not in OLD_DIR, and a package cannot make folders\n");
  EXPECT_FALSE(fs::exists(dir.File("upda.dat")));
}

TEST_F(PackCliTest, InspectSaysWhereAPackageIsDamaged) {
  ASSERT_EQ(BuildDemo().status, 0);
  ScriptWriter cut;
  cut.RawFile("a.bak", "a.txt", {'a'});
  std::vector<uint8_t> cutScript = cut.bytes();
  // The length byte 06 promises six bytes but only three follow. The first command stays whole, so
  // the damage has to be reported for command 2.
  const std::vector<uint8_t> tail = Hex("02000000 06 622e62");  // the next command's backup name cut short
  cutScript.insert(cutScript.end(), tail.begin(), tail.end());
  ScriptWriter entry;
  std::vector<PatchList> sections(64);
  // The other 63 lists are empty. One key with one entry in section 5 lets the message prove that
  // it names the right section.
  sections[5] = {{{100, 7}, {{5, 300}}}};
  entry.DividedBook("d.bak", "d.bin", sections);
  std::vector<uint8_t> entryScript = entry.bytes();
  // The 59 * 4 covers the four-byte list ends of section 5 and of the 58 empty sections after it;
  // the remaining bytes reach back into the entry. Sections 0 to 4 are still complete. A change to
  // the entry or the section number above needs new numbers here and in the expected offset.
  entryScript.resize(entryScript.size() - 59 * 4 - 4 - 3);  // into section 5's entry
  ScriptWriter unsafe;
  // The name climbs out of the installation folder. The target name is harmless, so the message
  // has to pick out the backup name.
  unsafe.RawFile("..\\up.bak", "up.txt", {'u'});
  std::vector<uint8_t> demo;
  ASSERT_TRUE(ReadWholeFile(dir.File("upda.dat"), &demo));
  std::vector<uint8_t> flipped = demo;
  // Byte 40 lies after the 8-byte header, so the sizes still read correctly and only the
  // compressed data is wrong.
  flipped[40] ^= 0xFF;
  std::vector<uint8_t> bigSizes = demo;
  // Byte 3 lies in the header, so here the sizes are wrong and the data is intact.
  bigSizes[3] = 0x7F;

  struct Case {
    const char* label;
    std::vector<uint8_t> package;
    const char* says;
  } cases[] = {
      {"shorter than a header", {1, 2, 3}, "damaged package: 3 bytes, shorter than its 8-byte header"},
      {"sizes beyond the file", bigSizes, "damaged package: its sizes are impossible for the file"},
      {"data that does not uncompress", flipped, "damaged package: its data does not uncompress"},
      {"name cut short", PackageBytes(cutScript),
       "damaged package data: command 2, script offset 27: name field cut short"},
      {"entry cut short", PackageBytes(entryScript),
       "damaged package data: command 1 (d.bin), section 5, script offset 51: patch entry cut short"},
      {"unsafe name", PackageBytes(unsafe.bytes()),
       "damaged package data: command 1 (up.txt), script offset 0: unsafe name ..\\up.bak"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(dir.File("bad.dat"), c.package));
    PackRun run = RunPack("inspect " + Q("bad.dat"));
    EXPECT_EQ(run.status, 1) << c.label << ": " << run.out;
    // Only this text is looked for, since commands that come before the damage may already have
    // been printed.
    EXPECT_TRUE(Has(run.out, "korvane-pack: " + dir.File("bad.dat") + ": " + c.says)) << c.label << ": " << run.out;
  }
}

TEST_F(PackCliTest, DryRunChangesNothing) {
  ASSERT_EQ(BuildDemo().status, 0);
  CopyFolder(dir.File("old"), dir.File("install"));
  // Later snapshots are compared with this one, so a file added, removed or rewritten by the dry
  // run shows up.
  const Files before = SnapshotFolder(dir.File("install"));
  PackRun first = RunPack("apply --dry-run --dir " + Q("install") + " " + Q("upda.dat"));
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(SnapshotFolder(dir.File("install")), before);
  EXPECT_TRUE(Has(first.out, "1. single book book.bin: moves to backup book.bin.bak; ")) << first.out;
  EXPECT_TRUE(Has(first.out, "raw file readme.txt: moves to backup readme.txt.bak; writes 37 bytes")) << first.out;
  EXPECT_TRUE(Has(first.out, "would apply completely")) << first.out;

  // The counts agree with what build found in the two books.
  PackRun build = RunPack("build --old " + Q("old") + " --new " + Q("new") + " -o " + Q("again.dat"));
  // The 10 is the length of "book.bin: ", so the text starts at the number and ends before "
  // keys": "book.bin: 12 keys" would give "12". Building again gives the same counts because only
  // the install copy is ever applied to.
  const size_t at = build.out.find("book.bin: ") + 10;
  const std::string keys = build.out.substr(at, build.out.find(" keys", at) - at);
  EXPECT_TRUE(Has(first.out, "book.bin.bak; " + keys + " keys touched")) << first.out << build.out;

  // A real run now creates the backups, which puts the next dry run in the position of a second
  // update with the same package.
  ASSERT_EQ(RunPack("apply --dir " + Q("install") + " " + Q("upda.dat")).status, 0);
  const Files applied = SnapshotFolder(dir.File("install"));
  PackRun second = RunPack("apply --dry-run --dir " + Q("install") + " " + Q("upda.dat"));
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(SnapshotFolder(dir.File("install")), applied);
  EXPECT_TRUE(Has(second.out, "book.bin: backup book.bin.bak exists already and stays")) << second.out;
  // The file that the package added holds its content and has no backup: a
  // second run leaves it as it is.
  EXPECT_TRUE(Has(second.out, ": holds these 30 bytes already and has no backup, so it stays as it is")) << second.out;

  // A package that would fail says which command and why, and still changes nothing.
  fs::remove(dir.File("install/book.bin"));
  // Both files must go, because the expected failure is that neither the backup nor the target is
  // there to patch from.
  fs::remove(dir.File("install/book.bin.bak"));
  const Files broken = SnapshotFolder(dir.File("install"));
  PackRun failing = RunPack("apply --dry-run --dir " + Q("install") + " " + Q("upda.dat"));
  EXPECT_EQ(failing.status, 1);
  EXPECT_TRUE(Has(failing.out, "upda.dat: command 1 (book.bin) would fail: no backup and no target")) << failing.out;
  EXPECT_EQ(SnapshotFolder(dir.File("install")), broken);
}

TEST_F(PackCliTest, BookDiffAndStat) {
  std::mt19937_64 rng(12);
  BookModel book(3);
  book.Insert({100, 1}, {5, 50});
  book.Insert({101, 1}, {6, 60});
  ASSERT_TRUE(WriteWholeFile(dir.File("a.bin"), SingleBookFileBytes(book)));
  // The entry with identity 6 is the only one of its key, so the key goes with it. The next three
  // inserts replace the value under identity 5, add identity 7 to an existing key, and make a new
  // key. Together they give each kind of line that the expected text holds.
  book.Remove({101, 1}, 6);
  book.Insert({100, 1}, {5, 51});
  book.Insert({100, 1}, {0x00020007, 70});
  book.Insert({300, 2}, {8, 80});
  ASSERT_TRUE(WriteWholeFile(dir.File("b.bin"), SingleBookFileBytes(book)));

  PackRun same = RunPack("book diff " + Q("a.bin") + " " + Q("a.bin"));
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(Has(same.out, "no difference")) << same.out;
  PackRun diff = RunPack("book diff " + Q("a.bin") + " " + Q("b.bin"));
  // Finding differences gives status 1, as errors do elsewhere, so the output has to tell the two
  // apart.
  EXPECT_EQ(diff.status, 1);
  // Keys are in hexadecimal, high word first: 0x65 is 101, 0x12c is 300 and 0x64 is 100. The block
  // is matched as one string, so the order of the keys and of the lines under them counts too. The
  // two new entries are identity 8 under the new key and identity 7 under the changed one.
  const std::string expected =
      "key 00000001:00000065 (gone)\n"
      "    -  [id 6 word 00000006 value 60]\n"
      "key 00000002:0000012c (new)\n"
      "    +  [id 8 word 00000008 value 80]\n"
      "key 00000001:00000064\n"
      "    ~  [id 5 word 00000005 value 50] ->  [id 5 word 00000005 value 51]\n"
      "    +  [id 7 word 00020007 value 70]\n"
      "3 keys (1 new, 1 gone, 1 changed), entries +2 new ~1 changed -1 gone\n";
  EXPECT_TRUE(Has(diff.out, expected)) << diff.out;

  BookGenOptions options;
  // These options hold for each of the 64 sections, hence 64 * 7 = 448 buckets and 64 * 10 = 640
  // keys in the totals. The number of entries depends on the random draw, so the expected texts
  // stop before it.
  options.keyCount = 10;
  options.bucketCount = 7;
  ASSERT_TRUE(WriteWholeFile(dir.File("div.bin"), DividedBookFileBytes(GenerateSections(rng, options))));
  PackRun stat = RunPack("book stat " + Q("div.bin"));
  EXPECT_EQ(stat.status, 0) << stat.out;
  EXPECT_TRUE(Has(stat.out, "JSKDIV1 book")) << stat.out;
  EXPECT_TRUE(Has(stat.out, "  buckets 448, keys 640, entries ")) << stat.out;
  EXPECT_TRUE(Has(stat.out, "  section 63: buckets 7, keys 10, entries ")) << stat.out;
  EXPECT_FALSE(Has(stat.out, "\r"));
  PackRun layouts = RunPack("book diff " + Q("a.bin") + " " + Q("div.bin"));
  EXPECT_EQ(layouts.status, 1);
  EXPECT_TRUE(Has(layouts.out, "(JoSeKi5) -> ")) << layouts.out;
  // The two layouts are compared as whole sets of keys: the 2 keys of a.bin are gone and all 640
  // of div.bin are new. This needs the generated keys to differ from (100, 1) and (101, 1), which
  // the fixed seed settles; another seed could change the counts.
  EXPECT_TRUE(Has(layouts.out, "642 keys (640 new, 2 gone, 0 changed)")) << layouts.out;
}

}  // namespace
