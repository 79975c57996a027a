#include "update/update_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/le_bytes.h"
#include "tests/book/book_test_util.h"
#include "tests/book/patch_script.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "update/sjis_path.h"
#include "update/update_journal.h"
#include "update/update_package.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class ScriptTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir.File(name); }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(WriteFileMakingFolders(Path(name), bytes));
  }
  std::vector<uint8_t> Get(const std::string& name) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(Path(name), &bytes)) << name;
    return bytes;
  }
  bool Exists(const std::string& name) const { return fs::exists(PathFromEngine(Path(name))); }
  Files Snapshot() const { return SnapshotFolder(dir.path()); }
  int32_t Run(const std::vector<uint8_t>& script, const UpdateOptions* options = nullptr) {
    report = UpdateReport();
    return ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), dir.path().c_str(), &report, options);
  }

  ScratchDir dir;
  UpdateReport report;
};

// The three worked commands, byte for byte.
TEST_F(ScriptTest, RawFileCommand) {
  const std::vector<uint8_t> script =
      Hex("02000000 0B 726561646d652e62616b00 0B 726561646d652e74787400 05000000 68656c6c6f");
  Put("readme.txt", Text("old text"));
  EXPECT_EQ(Run(script), kUpdateOk);
  EXPECT_EQ(Get("readme.txt"), Text("hello"));
  EXPECT_EQ(Get("readme.bak"), Text("old text"));
  // Created also when neither file existed.
  fs::remove(Path("readme.txt"));
  fs::remove(Path("readme.bak"));
  EXPECT_EQ(Run(script), kUpdateOk);
  EXPECT_EQ(Get("readme.txt"), Text("hello"));
  EXPECT_FALSE(Exists("readme.bak"));
}

TEST_F(ScriptTest, SingleBookCommand) {
  BookModel book(8);
  book.Insert({100, 7}, {9, 90});
  book.Insert({100, 7}, {2, 20});
  book.Insert({300, 1}, {1, 10});
  const std::vector<uint8_t> old = SingleBookFileBytes(book);
  Put("book.bin", old);
  const std::vector<uint8_t> script =
      Hex("00000000 09 626f6f6b2e62616b00 09 626f6f6b2e62696e00"
          "64000000 07000000 02 05000000 2C010000 0900FFFF FFFFFFFF  FFFFFFFF");
  EXPECT_EQ(Run(script), kUpdateOk);
  EXPECT_EQ(Get("book.bak"), old);
  book.Insert({100, 7}, {5, 300});
  book.Remove({100, 7}, 9);
  book.SortEntries();
  EXPECT_EQ(Get("book.bin"), SingleBookFileBytes(book));
}

TEST_F(ScriptTest, DividedBookCommand) {
  std::mt19937_64 rng(1);
  BookGenOptions options;
  options.keyCount = 5;
  auto sections = GenerateSections(rng, options);
  Put("book.bin", DividedBookFileBytes(sections));
  ScriptBuilder script;
  script.Bytes(Hex("01000000 09 626f6f6b2e62616b00 09 626f6f6b2e62696e00 00000000"));
  for (int i = 0; i < 5; ++i) script.End(0);
  script.Record(1000, 3, {{7, 70}});
  for (int i = 5; i < 64; ++i) script.End(0);
  EXPECT_EQ(Run(script.bytes()), kUpdateOk);
  sections[5].Insert({1000, 3}, {7, 70});
  for (BookModel& section : sections) section.SortEntries();
  EXPECT_EQ(Get("book.bin"), DividedBookFileBytes(sections));
}

TEST_F(ScriptTest, ScriptEndings) {
  const std::vector<uint8_t> full = ScriptBuilder().U32(2).Name("a.bak").Name("a.txt").U32(1).U8('x').bytes();
  // Where the script is cut: kind (4 bytes), L1 (1), name (6), L2 (1), name (6).
  struct Case {
    const char* label;
    size_t length;
    int32_t result;
    int32_t detail;
  } cases[] = {
      {"empty script", 0, kUpdateOk, kDetailNone},
      {"inside the kind", 3, kUpdateOk, kDetailNone},
      {"after the kind", 4, kUpdateOk, kDetailNone},
      {"inside the backup name", 8, kUpdateDamaged, kDetailNameCutShort},
      {"after the backup name", 11, kUpdateOk, kDetailNone},
      {"inside the target name", 14, kUpdateDamaged, kDetailNameCutShort},
      {"inside the payload length", 20, kUpdateDamaged, kDetailPayloadCutShort},
      {"inside the payload", 22, kUpdateDamaged, kDetailPayloadCutShort},
  };
  for (const Case& c : cases) {
    const Files before = Snapshot();
    EXPECT_EQ(Run(std::vector<uint8_t>(full.begin(), full.begin() + c.length)), c.result) << c.label;
    EXPECT_EQ(report.detail, c.detail) << c.label;
    EXPECT_EQ(Snapshot(), before) << c.label;
  }
  // The whole command, then 1 to 3 stray bytes, or a kind of 3, or a name
  // length of 0: the script ends cleanly after the command.
  const std::vector<std::vector<uint8_t>> tails = {Hex("01"), Hex("010203"), Hex("03000000 05 612e62616b00"),
                                                   Hex("02000000 00")};
  for (const auto& tail : tails) {
    fs::remove(Path("a.txt"));
    std::vector<uint8_t> script = full;
    script.insert(script.end(), tail.begin(), tail.end());
    EXPECT_EQ(Run(script), kUpdateOk);
    EXPECT_EQ(Get("a.txt"), Text("x"));
  }
}

TEST_F(ScriptTest, NameFieldWithoutItsNul) {
  const std::vector<uint8_t> script = ScriptBuilder().U32(2).U8(3).U8('a').U8('b').U8('c').Name("t").U32(0).bytes();
  EXPECT_EQ(Run(script), kUpdateDamaged);
  EXPECT_EQ(report.detail, kDetailNameNotTerminated);
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(ScriptTest, FailingCommandsChangeNothing) {
  std::mt19937_64 rng(2);
  BookGenOptions options;
  options.keyCount = 10;
  const std::vector<uint8_t> goodBook = SingleBookFileBytes(GenerateBook(rng, options));
  std::vector<uint8_t> damagedBook = goodBook;
  damagedBook[20] ^= 0xFF;
  std::vector<uint8_t> lowTable = DividedBookFileBytes(GenerateSections(rng, options));
  lowTable[9] = 0;  // section 0 at offset 8

  const std::vector<uint8_t> singleCommand = ScriptBuilder().U32(0).Name("book.bak").Name("book.bin").End().bytes();
  ScriptBuilder divided;
  divided.U32(1).Name("book.bak").Name("book.bin").U32(0);
  for (int i = 0; i < 64; ++i) divided.End(0);
  const std::vector<uint8_t> cutEntry =
      ScriptBuilder().U32(0).Name("book.bak").Name("book.bin").Record(100, 1, {{1, 1}}).bytes();
  std::vector<uint8_t> cutEntryScript(cutEntry.begin(), cutEntry.end() - 3);
  const std::vector<uint8_t> noFolder =
      ScriptBuilder().U32(2).Name("nowhere\\a.bak").Name("nowhere\\a.txt").U32(1).U8('x').bytes();
  // The target exists but cannot be moved aside: writing it anyway would keep
  // no copy of it.
  const std::vector<uint8_t> backupNowhere =
      ScriptBuilder().U32(2).Name("nowhere\\a.bak").Name("a.txt").U32(1).U8('x').bytes();

  struct Case {
    const char* label;
    Files files;
    std::vector<uint8_t> script;
    int32_t result;
    int32_t detail;
  } cases[] = {
      {"book command without target or backup", {}, singleCommand, kUpdateBackupMissing, kDetailBackupDoesNotOpen},
      {"target in a folder that does not exist", {}, noFolder, kUpdateTargetFailed, kDetailTargetFolderMissing},
      {"backup in a folder that does not exist",
       {{"a.txt", Text("original")}},
       backupNowhere,
       kUpdateTargetFailed,
       kDetailMoveAsideFailed},
      {"damaged book", {{"book.bin", damagedBook}}, singleCommand, kUpdateDamaged, kDetailInstalledBookDamaged},
      {"damaged backup of an earlier run",
       {{"book.bin", Text("new")}, {"book.bak", damagedBook}},
       singleCommand,
       kUpdateDamaged,
       kDetailInstalledBookDamaged},
      {"entry cut short", {{"book.bin", goodBook}}, cutEntryScript, kUpdateDamaged, kDetailPatchCutShort},
      {"section 0 inside the header",
       {{"book.bin", lowTable}},
       divided.bytes(),
       kUpdateDamaged,
       kDetailSectionTableDamaged},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    for (const auto& [name, bytes] : c.files) Put(name, bytes);
    EXPECT_EQ(Run(c.script), c.result) << c.label;
    EXPECT_EQ(report.detail, c.detail) << c.label;
    EXPECT_EQ(report.commandIndex, 0) << c.label;
    EXPECT_EQ(Snapshot(), c.files) << c.label;
  }
}

TEST_F(ScriptTest, UnsafeNamesTouchNothing) {
  const std::string outside = dir.path() + "-outside";
  ASSERT_TRUE(WriteWholeFile(outside, Text("keep")));
  Put("inside\\x", Text("x"));
  Put("book.bin", Text("book"));
  const std::string outsideName = "..\\" + fs::path(outside).filename().string();
  const std::pair<std::string, std::string> names[] = {
      {"a.bak", outsideName},
      {outsideName, "book.bin"},
      {"a.bak", "inside\\..\\..\\x"},
      {"a.bak", outside},  // absolute
      {"a.bak", "C:x"},
      {"book.bin", "book.bin"},
      {"BOOK.BIN", "book.bin"},
      // The temporary name of the target: writing it would empty the backup.
      {"book.bin.kvtmp", "book.bin"},
      {"a.bak", "x.KvTmp"},
      // Names that no Windows file can have: a device, a forbidden character.
      {"a.bak", "inside\\aux.txt"},
      {"nul", "book.bin"},
      {"a.bak", "a?b.txt"},
      {"a.bak", "in|side\\x"},
  };
  const Files before = Snapshot();
  for (const auto& [backup, target] : names) {
    const std::vector<uint8_t> script =
        ScriptBuilder().U32(2).Name(backup).Name(target).U32(3).Bytes(Text("bad")).bytes();
    EXPECT_EQ(Run(script), kUpdateUnsafeName) << backup << " " << target;
    EXPECT_EQ(Snapshot(), before) << backup << " " << target;
  }
  std::vector<uint8_t> kept;
  ASSERT_TRUE(ReadWholeFile(outside, &kept));
  EXPECT_EQ(kept, Text("keep"));
  fs::remove(outside);
}

TEST_F(ScriptTest, SubFoldersAndDoubleByteFolders) {
  // The folder's name ends in "ソ", whose second byte is 5C.
  const std::string folder = "game\x83\x5C";
  fs::create_directories(PathFromEngine(dir.File(folder + "/data")));
  const std::vector<uint8_t> script =
      ScriptBuilder().U32(2).Name("data\\x.bak").Name("data\\x.txt").U32(2).Bytes(Text("ok")).bytes();
  report = UpdateReport();
  EXPECT_EQ(ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), dir.File(folder).c_str(), &report,
                              nullptr),
            kUpdateOk);
  EXPECT_EQ(Get(folder + "/data/x.txt"), Text("ok"));
}

// Names are Shift-JIS in the package and UTF-8 on a POSIX disk, as Wine keeps
// the names of Windows programs: a package that replaces a file in a Japanese
// folder and adds one finds and writes them under their UTF-8 names.
TEST_F(ScriptTest, ShiftJisNamesAreUtf8OnTheDisk) {
  const fs::path root(dir.path());
  fs::create_directories(root / "定跡データ");
  { std::ofstream(root / "定跡データ" / "設定.txt") << "old"; }
  const std::string folder = "\x92\xE8\x90\xD5\x83\x66\x81\x5B\x83\x5E";  // 定跡データ
  const std::string settings = "\x90\xDD\x92\xE8";                        // 設定
  const std::vector<uint8_t> script = ScriptBuilder()
                                          .U32(2)
                                          .Name(folder + "\\" + settings + ".bak")
                                          .Name(folder + "\\" + settings + ".txt")
                                          .U32(3)
                                          .Bytes(Text("new"))
                                          .U32(2)
                                          .Name("\x90\x56\x8B\x4B.bak")  // 新規
                                          .Name("\x90\x56\x8B\x4B.txt")
                                          .U32(2)
                                          .Bytes(Text("ok"))
                                          .bytes();
  ASSERT_EQ(Run(script), kUpdateOk);
  const auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(root / "定跡データ" / "設定.txt"), "new");
  EXPECT_EQ(read(root / "定跡データ" / "設定.bak"), "old");
  EXPECT_EQ(read(root / "新規.txt"), "ok");
  // Nothing under the bytes of another reading.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

// A name whose bytes are no Shift-JIS has no name on the disk: the run is
// refused before its first change instead of writing some other name.
TEST_F(ScriptTest, NameWithoutShiftJisFormChangesNothing) {
  Put("a.txt", Text("old"));
  const Files before = Snapshot();
  for (const char* name : {"\x81\x20.txt", "\xFF.txt"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> script = ScriptBuilder()
                                            .U32(2)
                                            .Name("a.bak")
                                            .Name("a.txt")
                                            .U32(3)
                                            .Bytes(Text("new"))
                                            .U32(2)
                                            .Name("b.bak")
                                            .Name(name)
                                            .U32(2)
                                            .Bytes(Text("ok"))
                                            .bytes();
    // Refused by the checks before the first change, which ask the system
    // what stands under each name.
    EXPECT_EQ(Run(script), kUpdateTargetFailed);
    EXPECT_EQ(report.detail, kDetailCannotTell);
    EXPECT_EQ(report.commandIndex, 1);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Code page 932 has two codes for "Ⅰ" (87 54 and FA 4A), and a POSIX disk one
// name: a package whose backup and target are the two spellings would move
// the player's file onto itself and leave no backup. Only the code that the
// character converts back to (87 54) has a form on the disk; the other is
// refused before the first change, whichever of the two names it is.
TEST_F(ScriptTest, TwoCodesOfOneCharacterAreNeverTakenForOneFile) {
  const fs::path root(dir.path());
  { std::ofstream(root / "Ⅰ.txt") << "the player's"; }
  Put("a.txt", Text("old"));
  const Files before = Snapshot();
  const std::string nec = "\x87\x54.txt", ibm = "\xFA\x4A.txt";
  for (const bool ibmIsBackup : {true, false}) {
    SCOPED_TRACE(ibmIsBackup ? "FA 4A as the backup" : "FA 4A as the target");
    const std::vector<uint8_t> script = ScriptBuilder()
                                            .U32(2)
                                            .Name("a.bak")
                                            .Name("a.txt")
                                            .U32(3)
                                            .Bytes(Text("new"))
                                            .U32(2)
                                            .Name(ibmIsBackup ? ibm : nec)
                                            .Name(ibmIsBackup ? nec : ibm)
                                            .U32(3)
                                            .Bytes(Text("new"))
                                            .bytes();
    EXPECT_EQ(Run(script), kUpdateTargetFailed);
    EXPECT_EQ(report.detail, kDetailCannotTell);
    EXPECT_EQ(report.commandIndex, 1);
    EXPECT_STREQ(report.refusedName, ibm.c_str());
    EXPECT_EQ(report.folderState, kFolderAsBefore);
    EXPECT_EQ(Snapshot(), before);
  }
  std::ifstream in(root / "Ⅰ.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the player's");
}

// The run stops at the failing command, and the commands before it are
// undone: the folder is as it was.
TEST_F(ScriptTest, RunStopsAtTheFirstFailureAndUndoesTheRest) {
  ScriptWriter writer;
  writer.RawFile("one.bak", "one.txt", Text("1"));
  writer.SingleBook("missing.bak", "missing.bin", {});
  writer.RawFile("three.bak", "three.txt", Text("3"));
  Put("one.txt", Text("0"));
  EXPECT_EQ(Run(writer.bytes()), kUpdateBackupMissing);
  EXPECT_EQ(report.commandIndex, 1);
  EXPECT_STREQ(report.targetName, "missing.bin");
  EXPECT_EQ(report.folderState, kFolderAsBefore);
  EXPECT_EQ(Snapshot(), (Files{{"one.txt", Text("0")}}));
}

// Applying twice gives the same files as once, and no temporary file stays:
// also for a file that the package adds, which a second run finds holding its
// content and without a backup, and leaves as it is.
TEST_F(ScriptTest, SecondRunChangesNothing) {
  SampleInstallationOptions options;
  options.seed = 3;
  options.editFraction = 0.2;
  const SampleInstallation sample = GenerateSampleInstallation(options);
  for (const auto& [name, bytes] : sample.oldFiles) Put(name, bytes);
  ScriptWriter added;
  added.RawFile("news.bak", "news.txt", Text("added"));
  std::vector<uint8_t> script = sample.script;
  script.insert(script.end(), added.bytes().begin(), added.bytes().end());
  ASSERT_EQ(Run(script), kUpdateOk);
  Files expected = sample.newFiles;
  expected["news.txt"] = Text("added");
  const Files once = Snapshot();
  EXPECT_EQ(once, expected);
  ASSERT_EQ(Run(script), kUpdateOk);
  EXPECT_EQ(Snapshot(), once);
}

// Any thread count writes the same files as one thread, and fails the same
// way: the same command, section and reason, and the folder as it was.
TEST_F(ScriptTest, ThreadsChangeNeitherFilesNorFailures) {
  std::mt19937_64 rng(4);
  BookGenOptions options;
  options.keyCount = 60;
  BookModel single = GenerateBook(rng, options);
  options.keyCount = 12;
  std::vector<BookModel> sections = GenerateSections(rng, options);
  const std::vector<uint8_t> oldSingle = SingleBookFileBytes(single);
  const std::vector<uint8_t> oldDivided = DividedBookFileBytes(sections);
  ScriptWriter writer;
  writer.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &single, 0.2));
  const std::vector<PatchList> edits = GenerateSectionEdits(rng, &sections, 0.2);
  writer.DividedBook("div.bak", "div.bin", edits);
  const std::vector<uint8_t> script = writer.bytes();
  // Section 40's block damaged in the installed book; the script cut inside
  // the last section's records.
  std::vector<uint8_t> damagedDivided = oldDivided;
  damagedDivided[LoadLe32(oldDivided.data() + 8 + 4 * 40) + 20] ^= 0xFF;
  ASSERT_FALSE(edits[63].empty());
  const std::vector<uint8_t> cutScript(script.begin(), script.end() - 4 - 3);

  struct Case {
    const char* label;
    const std::vector<uint8_t>& divided;
    const std::vector<uint8_t>& script;
    int32_t result;
    int32_t section;
  } cases[] = {
      {"good", oldDivided, script, kUpdateOk, -1},
      {"damaged section 40", damagedDivided, script, kUpdateDamaged, 40},
      {"records of section 63 cut short", oldDivided, cutScript, kUpdateDamaged, 63},
  };
  for (const Case& c : cases) {
    Files oneThread;
    for (int32_t threads : {1, 2, 3, 0}) {
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      Put("book.bin", oldSingle);
      Put("div.bin", c.divided);
      UpdateOptions run;
      run.threads = threads;
      report = UpdateReport();
      EXPECT_EQ(
          ApplyUpdateScript(c.script.data(), static_cast<uint32_t>(c.script.size()), dir.path().c_str(), &report, &run),
          c.result)
          << c.label << ", threads " << threads;
      EXPECT_EQ(report.section, c.section) << c.label << ", threads " << threads;
      const Files files = Snapshot();
      if (c.result != kUpdateOk) {
        EXPECT_EQ(report.commandIndex, 1) << c.label;
        EXPECT_EQ(files.at("div.bin"), c.divided) << c.label << ", threads " << threads;
        EXPECT_EQ(files.count("div.bak"), 0u) << c.label;
        EXPECT_EQ(files.at("book.bin"), oldSingle) << c.label;
        EXPECT_EQ(files.size(), 2u) << c.label;
      }
      if (c.result == kUpdateOk) {
        EXPECT_EQ(files.at("div.bin"), DividedBookFileBytes(sections)) << "threads " << threads;
      }
      if (threads == 1) oneThread = files;
      EXPECT_EQ(files, oneThread) << c.label << ", threads " << threads;
    }
  }
}

// Progress is the share of the whole package's work: measured before the
// first command (each old book image, read and written, and the raw bytes),
// told as it goes also inside one large single book, never going back, below
// 100 until the run is final. A second run measures the same work: it reads
// the books from their backups.
TEST_F(ScriptTest, ProgressIsAShareOfTheWholeWork) {
  std::mt19937_64 rng(12);
  BookGenOptions options;
  options.keyCount = 30000;  // an image of about 2 MB: many zlib windows
  options.bucketCount = 9001;
  BookModel single = GenerateBook(rng, options);
  options.keyCount = 20;
  options.bucketCount = 11;
  std::vector<BookModel> sections = GenerateSections(rng, options);
  Put("book.bin", SingleBookFileBytes(single));
  Put("data/div.bin", DividedBookFileBytes(sections));
  // The whole work: the raw bytes, and each old image read and written.
  constexpr uint64_t kRawSize = 300000;
  uint64_t work = kRawSize + 2 * single.ImageSize();
  for (const BookModel& section : sections) work += 2 * section.ImageSize();
  ScriptWriter writer;
  writer.RawFile("readme.bak", "readme.txt", std::vector<uint8_t>(kRawSize, 'r'));
  writer.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &single, 0.01));
  writer.DividedBook("data\\div.bak", "data\\div.bin", GenerateSectionEdits(rng, &sections, 0.1));

  struct Seen {
    std::vector<UpdateProgress> reports;
    std::vector<std::string> targets;
  };
  for (const char* runLabel : {"first run", "second run"}) {
    Seen seen;
    UpdateOptions run;
    run.threads = 2;
    run.context = &seen;
    run.onProgress = [](void* context, const UpdateProgress* progress) {
      Seen* s = static_cast<Seen*>(context);
      s->reports.push_back(*progress);
      s->targets.push_back(progress->targetName != nullptr ? progress->targetName : "");
    };
    ASSERT_EQ(Run(writer.bytes(), &run), kUpdateOk) << runLabel;
    ASSERT_FALSE(seen.reports.empty());
    EXPECT_EQ(seen.reports.back().step, kStepCommitted) << runLabel;
    EXPECT_EQ(seen.reports.back().percent, 100) << runLabel;
    std::map<std::string, std::set<int32_t>> percents;  // per target, during its work
    int32_t last = 0;
    for (size_t i = 0; i + 1 < seen.reports.size(); ++i) {
      const UpdateProgress& p = seen.reports[i];
      EXPECT_GE(p.percent, last) << runLabel << " " << i;
      EXPECT_LE(p.percent, 99) << runLabel << " " << i;
      last = p.percent;
      if (p.step == kStepWorkDone) percents[seen.targets[i]].insert(p.percent);
    }
    // The raw file is written at once: its exact share. The single book, most
    // of the work, reports many times on its way; the divided book at its
    // sections.
    EXPECT_EQ(percents["readme.txt"], (std::set<int32_t>{static_cast<int32_t>(kRawSize * 100 / work)})) << runLabel;
    EXPECT_GE(percents["book.bin"].size(), 20u) << runLabel;
    EXPECT_GE(percents["data\\div.bin"].size(), 2u) << runLabel;
    EXPECT_GE(last, 95) << runLabel;
  }
}

// A failed run is undone under the figure it had reached: the reports of the
// rollback do not take it back to 0.
TEST_F(ScriptTest, ProgressDoesNotGoBackWhileAFailedRunIsUndone) {
  Put("readme.txt", Text("v1"));
  ScriptWriter writer;
  writer.RawFile("readme.bak", "readme.txt", std::vector<uint8_t>(100000, 'r'));
  writer.SingleBook("missing.bak", "missing.bin", {});
  std::vector<UpdateProgress> reports;
  UpdateOptions run;
  run.context = &reports;
  run.onProgress = [](void* context, const UpdateProgress* progress) {
    static_cast<std::vector<UpdateProgress>*>(context)->push_back(*progress);
  };
  ASSERT_EQ(Run(writer.bytes(), &run), kUpdateBackupMissing);
  int32_t last = 0, undone = 0;
  for (const UpdateProgress& p : reports) {
    EXPECT_GE(p.percent, last) << p.step;
    last = p.percent;
    if (p.step == kStepCommandUndone) {
      ++undone;
      EXPECT_GT(p.percent, 0);
    }
  }
  EXPECT_EQ(undone, 2);
  EXPECT_EQ(Snapshot(), (Files{{"readme.txt", Text("v1")}}));
}

// Every report says where the run stands, so that a display never guesses:
// an interrupted run's undo at the start, this run's changes, its own undo,
// its commit.
TEST_F(ScriptTest, EveryReportCarriesTheRunsPhase) {
  Put("readme.txt", Text("v1"));
  Put("left.txt", Text("made by a killed run"));
  // The journal of a run killed after it made left.txt, which did not exist.
  Put(kJournalName, KilledRunJournal("left.bak", "left.txt"));

  struct Seen {
    UpdateStep step;
    UpdatePhase phase;
    bool operator==(const Seen& other) const { return step == other.step && phase == other.phase; }
  };
  std::vector<Seen> seen;
  UpdateOptions run;
  run.context = &seen;
  run.onProgress = [](void* context, const UpdateProgress* progress) {
    if (progress->step == kStepWorkDone) return;
    static_cast<std::vector<Seen>*>(context)->push_back({progress->step, progress->phase});
  };
  ScriptWriter failing;
  failing.RawFile("readme.bak", "readme.txt", Text("v2"));
  failing.SingleBook("missing.bak", "missing.bin", {});
  ASSERT_EQ(Run(failing.bytes(), &run), kUpdateBackupMissing);
  const std::vector<Seen> failed = {
      {kStepCommandUndone, kPhaseUndoingInterrupted},
      {kStepCommandStarted, kPhaseChanging},
      {kStepTargetMovedAside, kPhaseChanging},
      {kStepContentWritten, kPhaseChanging},
      {kStepTargetReplaced, kPhaseChanging},
      {kStepCommandStarted, kPhaseChanging},
      {kStepTargetMovedAside, kPhaseChanging},
      {kStepCommandUndone, kPhaseUndoing},
      {kStepCommandUndone, kPhaseUndoing},
  };
  EXPECT_TRUE(seen == failed);
  EXPECT_EQ(Snapshot(), (Files{{"readme.txt", Text("v1")}}));

  seen.clear();
  ScriptWriter good;
  good.RawFile("readme.bak", "readme.txt", Text("v2"));
  ASSERT_EQ(Run(good.bytes(), &run), kUpdateOk);
  const std::vector<Seen> applied = {
      {kStepCommandStarted, kPhaseChanging}, {kStepTargetMovedAside, kPhaseChanging},
      {kStepContentWritten, kPhaseChanging}, {kStepTargetReplaced, kPhaseChanging},
      {kStepCommitted, kPhaseCommitted},
  };
  EXPECT_TRUE(seen == applied);
}

TEST(UpdatePackageTest, ReadingPackages) {
  ScratchDir dir;
  const std::vector<uint8_t> script = ScriptBuilder().U32(2).Name("a.bak").Name("a.txt").U32(1).U8('x').bytes();
  const std::vector<uint8_t> good = PackageBytes(script);
  std::vector<uint8_t> corrupt = good;
  corrupt[10] ^= 0xFF;
  std::vector<uint8_t> hugeRaw = good;
  hugeRaw[7] = 0x40;
  std::vector<uint8_t> hugeCompressed = good;
  hugeCompressed[3] = 0x10;
  struct Case {
    const char* label;
    const std::vector<uint8_t>* bytes;  // null: no file
    int32_t result;
    int32_t detail;
  } cases[] = {
      {"good", &good, kUpdateOk, kDetailNone},
      {"missing", nullptr, kUpdatePackageMissing, kDetailPackageDoesNotOpen},
      {"folder", nullptr, kUpdatePackageMissing, kDetailPackageIsFolder},
      {"data does not uncompress", &corrupt, kUpdatePackageDamaged, kDetailPackageDoesNotUncompress},
      {"absurd raw size", &hugeRaw, kUpdatePackageDamaged, kDetailPackageSizes},
      {"compressed size beyond the file", &hugeCompressed, kUpdatePackageDamaged, kDetailPackageSizes},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.label);
    if (std::string(c.label) == "folder") fs::create_directories(path);
    if (c.bytes != nullptr) {
      ASSERT_TRUE(WriteWholeFile(path, *c.bytes));
    }
    HeapBlock read;
    uint32_t size = 0;
    UpdateReport report;
    EXPECT_EQ(ReadUpdatePackage(path.c_str(), &read, &size, &report), c.result) << c.label;
    EXPECT_EQ(report.detail, c.detail) << c.label;
    if (c.result == kUpdateOk) {
      EXPECT_EQ(std::vector<uint8_t>(read.get(), read.get() + size), script);
    }
  }
}

}  // namespace
