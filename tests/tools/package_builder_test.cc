// Building packages from pairs of installations: the round trip through the
// engine, minimal patch records, the files that travel whole, and the
// packages that build refuses to write.
#include "tools/package_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "book/book_format.h"
#include "book/book_image.h"
#include "tests/test_util.h"
#include "tests/tools/install_pair.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/dry_run.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "tools/script_reader.h"
#include "update/sjis_path.h"
#include "update/update_package.h"

namespace {

namespace fs = std::filesystem;

std::string PackageName(const std::string& relative) {
  std::string name = relative;
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

// Each block's image with every key's entries in identity order: a book's
// content, whatever order its file keeps the entries in.
std::vector<std::vector<uint8_t>> SortedImages(const std::vector<uint8_t>& bytes) {
  BookFile book;
  EXPECT_EQ(ParseBookFile(bytes, &book), "");
  std::vector<std::vector<uint8_t>> images;
  for (auto& block : book.blocks) {
    block->SortEntries();
    images.push_back(BookImageBytes(*block));
  }
  return images;
}

// What the package's script carries, per target name.
struct CarriedCommand {
  int32_t kind = -1;
  uint64_t records = 0, entries = 0;
};

class CommandCounter : public ScriptVisitor {
 public:
  void OnCommand(const ScriptCommandHead& head) override {
    current_ = &commands[head.targetName];
    current_->kind = head.kind;
  }
  void OnRecord(const BookKey&, const BookEntry*, int32_t count) override {
    ++current_->records;
    current_->entries += static_cast<uint64_t>(count);
  }
  std::map<std::string, CarriedCommand> commands;

 private:
  CarriedCommand* current_ = nullptr;
};

bool SameBucketCounts(const BookBlocks& a, const BookBlocks& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].BucketCount() != b[i].BucketCount()) return false;
  }
  return true;
}

class BuilderTest : public ::testing::Test {
 protected:
  fs::path Old() const { return fs::path(dir.path()) / "old"; }
  fs::path New() const { return fs::path(dir.path()) / "new"; }
  fs::path Install() const { return fs::path(dir.path()) / "install"; }

  void WritePair(const Files& oldFiles, const Files& newFiles) {
    ASSERT_TRUE(PutFolder(Old().string(), oldFiles));
    ASSERT_TRUE(PutFolder(New().string(), newFiles));
  }

  BuildOptions Options() const {
    BuildOptions options;
    options.oldDir = Old();
    options.newDir = New();
    return options;
  }

  // Applies `package` to a fresh copy of the old folder; the engine's result.
  int32_t ApplyToCopy(const std::vector<uint8_t>& package) {
    fs::remove_all(Install());
    CopyFolder(Old().string(), Install().string());
    const std::string path = dir.File("upda.dat");
    EXPECT_TRUE(WriteWholeFile(path, package));
    return ApplyUpdatePackage(path.c_str(), Install().c_str(), nullptr, nullptr);
  }

  ScratchDir dir;
};

// The round trip over 32 seeds, in four groups that can run side by side (the
// engine syncs every file it writes, so most of the time is spent waiting).
class RoundTripTest : public BuilderTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTripTest, BuildThenApplyGivesTheNewFolder) {
  constexpr uint64_t kSeedsPerGroup = 8;
  int bookCommands = 0, rawBooks = 0;
  const uint64_t first = 1 + kSeedsPerGroup * static_cast<uint64_t>(GetParam());
  for (uint64_t seed = first; seed < first + kSeedsPerGroup; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const InstallPair pair = GenerateInstallPair(seed);
    WritePair(pair.oldFiles, pair.newFiles);
    BuildResult result;
    ASSERT_EQ(BuildPackage(Options(), &result), "");
    ASSERT_EQ(ApplyToCopy(result.package), kUpdateOk);
    const Files once = SnapshotFolder(Install().string());

    for (const auto& [name, bytes] : pair.newFiles) {
      ASSERT_TRUE(once.count(name)) << name;
      if (pair.newBooks.count(name)) {
        EXPECT_EQ(SortedImages(once.at(name)), SortedImages(bytes)) << name;
      } else {
        EXPECT_EQ(once.at(name), bytes) << name;
      }
    }
    for (const auto& [name, bytes] : pair.oldFiles) {
      if (!pair.newFiles.count(name)) {
        EXPECT_EQ(once.at(name), bytes) << name << " is left alone";
      }
    }

    // Minimal records: one per changed key, one entry per changed entry; and
    // every changed book that can be patched is patched.
    CommandCounter counter;
    ASSERT_EQ(WalkScript(result.script.data(), static_cast<uint32_t>(result.script.size()), &counter).error, "");
    for (const auto& [name, after] : pair.newBooks) {
      const BookBlocks& before = pair.oldBooks.at(name);
      TrueDifference truth;
      if (SameBucketCounts(before, after)) {
        for (size_t i = 0; i < after.size(); ++i) {
          const TrueDifference part = CountDifference(before[i], after[i]);
          truth.keys += part.keys;
          truth.entries += part.entries;
        }
      }
      const auto carried = counter.commands.find(PackageName(name));
      if (!SameBucketCounts(before, after)) {
        ASSERT_NE(carried, counter.commands.end()) << name;
        EXPECT_EQ(carried->second.kind, 2) << name;
        ++rawBooks;
      } else if (truth.entries == 0) {
        EXPECT_EQ(carried, counter.commands.end()) << name << " needs no command";
      } else {
        ASSERT_NE(carried, counter.commands.end()) << name;
        EXPECT_EQ(carried->second.kind, after.size() == 1 ? 0 : 1) << name;
        EXPECT_EQ(carried->second.records, truth.keys) << name;
        EXPECT_EQ(carried->second.entries, truth.entries) << name;
        ++bookCommands;
      }
    }

    // A second run rebuilds every file from its backup, and finds each file
    // that the first run created holding its content: nothing changes.
    ASSERT_EQ(ApplyUpdatePackage(dir.File("upda.dat").c_str(), Install().c_str(), nullptr, nullptr), kUpdateOk);
    EXPECT_EQ(SnapshotFolder(Install().string()), once);
  }
  // Each group covers both routes.
  EXPECT_GT(bookCommands, 4);
  EXPECT_GT(rawBooks, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoundTripTest, ::testing::Range(0, 4));

// One key whose 255 entries all give way to 255 others: 510 changes, more
// than one record can hold.
TEST_F(BuilderTest, ChangesBeyondOneRecordSplitIntoSeveral) {
  BookModel before(7);
  BookModel after(7);
  for (uint32_t id = 1; id <= kMaxEntriesPerNode; ++id) {
    before.Insert({1000, 1}, {id, id});
    after.Insert({1000, 1}, {id + 1000, id});
  }
  WritePair({{"book.bin", SingleBookFileBytes(before)}}, {{"book.bin", SingleBookFileBytes(after)}});
  BuildResult result;
  ASSERT_EQ(BuildPackage(Options(), &result), "");
  ASSERT_EQ(result.commands.size(), 1u);
  EXPECT_EQ(result.commands[0].recordEntries, 2u * kMaxEntriesPerNode);
  CommandCounter counter;
  WalkScript(result.script.data(), static_cast<uint32_t>(result.script.size()), &counter);
  EXPECT_EQ(counter.commands["book.bin"].records, 2u);
  ASSERT_EQ(ApplyToCopy(result.package), kUpdateOk);
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile((Install() / "book.bin").string(), &written));
  EXPECT_EQ(SortedImages(written), SortedImages(SingleBookFileBytes(after)));
}

// A book built by hand: one bucket, keys in the order given, each with its
// entries as given (the reader takes what it finds). The file carries the
// image as read: chain order and repeats included.
std::vector<uint8_t> HandMadeBook(const std::vector<std::pair<BookKey, std::vector<BookEntry>>>& keys) {
  BookModel book(1);
  for (const auto& [key, entries] : keys) book.buckets[0].push_back({key, entries});
  return SingleBookFileBytes(book);
}

std::vector<uint8_t> OneKeyBook(uint32_t buckets, BookKey key, BookEntry entry) {
  BookModel book(buckets);
  book.Insert({5000, 9}, {1, 1});
  book.Insert(key, entry);
  return SingleBookFileBytes(book);
}

// Which files travel as patch records and which whole, and why.
TEST_F(BuilderTest, FilesThatTravelWhole) {
  std::mt19937_64 rng(5);
  BookGenOptions options;
  options.keyCount = 30;
  BookModel single = GenerateBook(rng, options);
  std::vector<BookModel> sections = GenerateSections(rng, options);
  const std::vector<uint8_t> dividedBytes = DividedBookFileBytes(sections);
  const BookKey unpatchable{17, 4};  // a low word below 64 ends a record list
  const BookEntry deletionLike{0xFFFF0003u, 0xFFFFFFFFu};
  struct Case {
    const char* label;
    std::vector<uint8_t> before;  // empty: the file is new
    std::vector<uint8_t> after;
    int32_t kind;
    const char* reason;
  } cases[] = {
      {"text", {'a'}, {'b'}, 2, "not a book"},
      {"new file", {}, {'b'}, 2, "new file"},
      {"layout changes", SingleBookFileBytes(single), dividedBytes, 2, "the layout changes from JoSeKi5 to JSKDIV1"},
      {"bucket count changes", OneKeyBook(5, {700, 1}, {1, 2}), OneKeyBook(6, {700, 1}, {1, 2}), 2,
       "the bucket count changes from 5 to 6"},
      {"unpatchable key changes", OneKeyBook(5, unpatchable, {1, 2}), OneKeyBook(5, unpatchable, {1, 3}), 2,
       "key 00000004:00000011 changes, and no patch record can name"},
      {"unpatchable key unchanged", OneKeyBook(5, unpatchable, {1, 2}),
       [&] {
         BookModel book(5);
         book.Insert({5000, 9}, {1, 7});
         book.Insert(unpatchable, {1, 2});
         return SingleBookFileBytes(book);
       }(),
       0, ""},
      {"entry reads as deletion", OneKeyBook(5, {700, 1}, {3, 2}), OneKeyBook(5, {700, 1}, deletionLike), 2,
       "key 00000001:000002bc holds an entry that reads as a deletion entry"},
      {"deletion-like entry goes", OneKeyBook(5, {700, 1}, deletionLike), OneKeyBook(5, {700, 1}, {3, 2}), 0, ""},
      {"identity twice", HandMadeBook({{{700, 1}, {{5, 1}}}}), HandMadeBook({{{700, 1}, {{5, 1}, {5, 2}}}}), 2,
       "a key holds one identity twice"},
      {"chain out of order", HandMadeBook({{{700, 1}, {{5, 1}}}, {{900, 1}, {{5, 1}}}}),
       HandMadeBook({{{700, 1}, {{5, 2}}}, {{900, 1}, {{5, 1}}}}), 2, "keys out of chain order"},
      {"divided book", dividedBytes,
       [&] {
         GenerateEdits(rng, &sections[9], 0.2);
         return DividedBookFileBytes(sections);
       }(),
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Files before, after{{"f.bin", c.after}};
    if (!c.before.empty()) before["f.bin"] = c.before;
    WritePair(before, after);
    BuildResult result;
    ASSERT_EQ(BuildPackage(Options(), &result), "");
    ASSERT_EQ(result.commands.size(), 1u);
    EXPECT_EQ(result.commands[0].kind, c.kind);
    EXPECT_NE(result.commands[0].reason.find(c.reason), std::string::npos) << result.commands[0].reason;
    if (c.reason[0] == '\0') {
      EXPECT_EQ(result.commands[0].reason, "");
    }
    EXPECT_EQ(result.commands[0].backupName, "f.bin.bak");
  }
}

TEST_F(BuilderTest, SameBooksInOtherBytesNeedNoCommand) {
  std::mt19937_64 rng(8);
  BookModel book = GenerateBook(rng, BookGenOptions{});
  std::vector<uint8_t> padded = SingleBookFileBytes(book);
  padded.insert(padded.end(), {0, 0, 0, 0});  // bytes after the block are not read
  WritePair({{"book.bin", SingleBookFileBytes(book)}}, {{"book.bin", padded}});
  BuildResult result;
  ASSERT_EQ(BuildPackage(Options(), &result), "");
  EXPECT_TRUE(result.commands.empty());
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_NE(result.notes[0].find("the same books in other bytes"), std::string::npos);
}

TEST_F(BuilderTest, RefusesPackagesThatCannotWork) {
  struct Case {
    const char* label;
    Files before, after;
    std::string suffix;
    const char* says;
  } cases[] = {
      {"backup name taken",
       {{"a.txt", {'1'}}, {"a.txt.bak", {'0'}}},
       {{"a.txt", {'2'}}, {"a.txt.bak", {'0'}}},
       ".bak",
       "a.txt: its backup name a.txt.bak is a file of OLD_DIR or NEW_DIR"},
      {"backup name taken, other case",
       {{"a.txt", {'1'}}, {"A.TXT.BAK", {'0'}}},
       {{"a.txt", {'2'}}},
       ".bak",
       "its backup name a.txt.bak is a file"},
      {"folder missing",
       {{"a.txt", {'1'}}},
       {{"a.txt", {'1'}}, {"sub/b.txt", {'2'}}},
       ".bak",
       "sub\\b.txt: its folder is not in OLD_DIR"},
      {"backslash in a name", {}, {{"a\\b.txt", {'2'}}}, ".bak", "a package cannot name this file"},
      {"empty suffix", {}, {{"a.txt", {'2'}}}, "", "the backup suffix is empty"},
      {"a temporary file's name", {}, {{"a.kvtmp", {'2'}}}, ".bak", "a.kvtmp: the updater refuses this name"},
      {"a device name",
       {},
       {{"sub/aux.txt", {'2'}}},
       ".bak",
       "sub\\aux.txt: the updater refuses this name: a part of it is a device name on Windows"},
      {"the console's output buffer",
       {},
       {{"CONOUT$.txt", {'2'}}},
       ".bak",
       "CONOUT$.txt: the updater refuses this name: a part of it is a device name on Windows"},
      {"the console's input buffer",
       {{"sub/a.txt", {'1'}}},
       {{"sub/a.txt", {'1'}}, {"sub/conin$", {'2'}}},
       ".bak",
       "sub\\conin$: the updater refuses this name: a part of it is a device name on Windows"},
      {"a character Windows refuses",
       {},
       {{"a?b.txt", {'2'}}},
       ".bak",
       "a?b.txt: the updater refuses this name: it holds a character that Windows refuses"},
      {"backup like a temporary file", {}, {{"a", {'2'}}}, ".KVTMP", "the backup suffix makes an unsafe name a.KVTMP"},
      {"suffix leaves the folder", {}, {{"a.txt", {'2'}}}, "\\..\\x", "the backup suffix makes an unsafe name"},
      {"name too long", {}, {{std::string(251, 'n'), {'2'}}}, ".bak", "its backup name is longer than the 254 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WritePair(c.before, c.after);
    BuildOptions options = Options();
    options.backupSuffix = c.suffix;
    BuildResult result;
    const std::string error = BuildPackage(options, &result);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  BuildOptions missing = Options();
  missing.oldDir = fs::path(dir.path()) / "nothing";
  BuildResult result;
  EXPECT_NE(BuildPackage(missing, &result).find("nothing: not a folder"), std::string::npos);
}

// "ア" (0x83 0x41) and "ャ" (0x83 0x61) differ only in a second byte that
// looks like a letter: two names for the engine, and so for the builder and
// the dry run. The backup of "ア" is "ア.bak", which is not the file "ャ.bak".
TEST_F(BuilderTest, DoubleByteNamesAreComparedAsTheEngineDoes) {
  const std::string a = "\x83\x41", small = "\x83\x61";
  EXPECT_FALSE(IsSameFoldedName((a + ".bak").c_str(), (small + ".bak").c_str()));
  EXPECT_NE(SameFileKey(a + ".bak"), SameFileKey(small + ".BAK"));
  EXPECT_EQ(SameFileKey(small + ".bak"), SameFileKey(small + ".BAK"));
  WritePair({{a, {'1'}}, {small + ".bak", {'0'}}}, {{a, {'2'}}, {small + ".bak", {'0'}}});
  BuildOptions options = Options();
  options.backupSuffix = ".bak";
  BuildResult result;
  ASSERT_EQ(BuildPackage(options, &result), "");
  ASSERT_EQ(result.commands.size(), 1u);
  EXPECT_EQ(result.commands[0].backupName, a + ".bak");
  const std::string package = dir.File("upda.dat");
  ASSERT_TRUE(WriteWholeFile(package, result.package));
  std::vector<std::string> lines;
  EXPECT_EQ(DryRunPackage(package, Old().string(), &lines), "");
  ASSERT_EQ(ApplyToCopy(result.package), kUpdateOk);
  EXPECT_EQ(SnapshotFolder(Install().string()), (Files{{a, {'2'}}, {a + ".bak", {'1'}}, {small + ".bak", {'0'}}}));
}

// A release folder unpacked on Linux names its files in UTF-8, as Wine keeps
// a Windows installation's: the package names them in Shift-JIS, and applying
// it writes the same UTF-8 names.
TEST_F(BuilderTest, UnpackedFoldersNameFilesInUtf8) {
  const auto put = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  put(Old() / "定跡データ" / "設定.txt", "1");
  put(New() / "定跡データ" / "設定.txt", "2");
  put(New() / "新規.txt", "3");
  BuildOptions options = Options();
  options.backupSuffix = ".bak";
  BuildResult result;
  ASSERT_EQ(BuildPackage(options, &result), "");
  std::set<std::string> targets;
  for (const auto& command : result.commands) targets.insert(command.targetName);
  EXPECT_EQ(targets, (std::set<std::string>{"\x90\x56\x8B\x4B.txt",
                                            "\x92\xE8\x90\xD5\x83\x66\x81\x5B\x83\x5E\\\x90\xDD\x92\xE8.txt"}));
  ASSERT_EQ(ApplyToCopy(result.package), kUpdateOk);
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(Install())) {
    if (entry.is_regular_file()) onDisk.insert(fs::relative(entry.path(), Install()).generic_string());
  }
  EXPECT_EQ(onDisk, (std::set<std::string>{"定跡データ/設定.txt", "定跡データ/設定.txt.bak", "新規.txt"}));
}

// A name that no package name leads back to is refused, the file named as the
// disk gives it (bytes that are no text as "\\xNN"): characters that Shift-JIS cannot write (some of which the
// converter would map onto others: "¥" onto "\"), bytes that are no UTF-8,
// and a "\" of its own.
TEST_F(BuilderTest, RefusesNamesThatNoPackageNameLeadsBackTo) {
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"café.txt", "café.txt: a package cannot name this file: its name has characters that Shift-JIS cannot write"},
      {"a¥b.txt", "a¥b.txt: a package cannot name this file: its name has characters"},
      {"\xFF.txt", "\\xFF.txt: a package cannot name this file: its name is not UTF-8"},
      {"\x83\\.txt", "a package cannot name this file: its name is not UTF-8"},
      {"a\\b.txt", "a\\b.txt: a package cannot name this file: its name holds a \"\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePair({}, {});
    std::ofstream(New() / c.name) << "x";
    ASSERT_TRUE(fs::exists(New() / c.name));
    BuildResult result;
    const std::string error = BuildPackage(Options(), &result);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(result.package.empty());
  }
}

TEST_F(BuilderTest, VerificationNamesTheFileThatComesOutWrong) {
  std::mt19937_64 rng(9);
  BookGenOptions options;
  options.keyCount = 40;
  BookModel book = GenerateBook(rng, options);
  const std::vector<uint8_t> before = SingleBookFileBytes(book);
  const PatchList edits = GenerateEdits(rng, &book, 0.2);
  WritePair({{"book.bin", before}, {"a.txt", {'1'}}}, {{"book.bin", SingleBookFileBytes(book)}, {"a.txt", {'2'}}});

  struct Case {
    const char* label;
    std::vector<uint8_t> script;
    const char* says;
  } cases[3];
  ScriptWriter right, wrongRaw, missingRecord;
  right.SingleBook("book.bak", "book.bin", edits);
  right.RawFile("a.bak", "a.txt", {'2'});
  wrongRaw.SingleBook("book.bak", "book.bin", edits);
  wrongRaw.RawFile("a.bak", "a.txt", {'3'});
  missingRecord.SingleBook("book.bak", "book.bin", PatchList(edits.begin() + 1, edits.end()));
  missingRecord.RawFile("a.bak", "a.txt", {'2'});
  ScriptWriter failing;
  failing.SingleBook("none.bak", "none.bin", {});
  cases[0] = {"wrong raw content", wrongRaw.bytes(), "a.txt differs after applying: its bytes differ"};
  cases[1] = {"a record short", missingRecord.bytes(), "book.bin differs after applying: key "};
  cases[2] = {"a command fails", failing.bytes(),
              "the package does not apply to a copy of OLD_DIR: command 1 (none.bin): backup file none.bak"};
  EXPECT_EQ(VerifyPackage(Options(), right.bytes()), "");
  for (const Case& c : cases) {
    const std::string error = VerifyPackage(Options(), c.script);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
  }
  // The old folder is never touched: the check works on a copy.
  EXPECT_EQ(SnapshotFolder(Old().string()), (Files{{"book.bin", before}, {"a.txt", {'1'}}}));
}

TEST_F(BuilderTest, ComparesBooksByContent) {
  std::mt19937_64 rng(10);
  BookGenOptions options;
  options.keyCount = 20;
  BookModel book = GenerateBook(rng, options);
  const std::vector<uint8_t> original = SingleBookFileBytes(book);
  BookModel reordered = book;  // the same entries, in other orders within their keys
  for (auto& chain : reordered.buckets) {
    for (ModelNode& node : chain) std::reverse(node.entries.begin(), node.entries.end());
  }
  GenerateEdits(rng, &book, 0.1);
  std::vector<uint8_t> cut = original;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* label;
    std::vector<uint8_t> expected, actual;
    const char* says;
  } cases[] = {
      {"the same bytes", original, original, ""},
      {"entries in another order", original, SingleBookFileBytes(reordered), ""},
      {"an edited book", original, SingleBookFileBytes(book), "key "},
      {"plain files", {'a'}, {'b'}, "its bytes differ"},
      {"a book cut short", original, cut, "the book written is damaged"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(dir.File("expected"), c.expected));
    ASSERT_TRUE(WriteWholeFile(dir.File("actual"), c.actual));
    const std::string difference = CompareInstalledFiles(dir.File("expected"), dir.File("actual"));
    if (c.says[0] == '\0') {
      EXPECT_EQ(difference, "") << c.label;
    } else {
      EXPECT_NE(difference.find(c.says), std::string::npos) << c.label << ": " << difference;
    }
  }
}

}  // namespace
