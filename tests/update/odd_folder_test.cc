// Folders and names as a player's machine, an interrupted older run, another
// program or a careless package leave them. Whatever stands in the folder, a
// run leaves it as it was or as the completed update, changes nothing outside
// it, keeps every earlier content in a file, and never locks the folder: the
// next run of a good package applies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stream/byte_stream.h"
#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/name_rules.h"
#include "update/update_package.h"
#include "update/update_script.h"
#include "update/update_transaction.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Everything below a folder as lstat sees it: files with their bytes and
// whether they can be written, links with what they point at, folders, FIFOs.
using Tree = std::map<std::string, std::string>;

Tree Look(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).string();
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      tree[name] = "gone";
    } else if (S_ISLNK(info.st_mode)) {
      tree[name] = "link to " + fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      tree[name] = (info.st_mode & 0700) == 0700 ? "folder" : "closed folder";
      if ((info.st_mode & 0700) != 0700) it.disable_recursion_pending();
    } else if (S_ISFIFO(info.st_mode)) {
      tree[name] = "fifo";
    } else {
      std::vector<uint8_t> bytes;
      ReadWholeFile(path.string(), &bytes);
      // Short texts as they are, anything else by its size and CRC.
      char crc[64];
      snprintf(crc, sizeof crc, "%zu bytes, crc %08lx", bytes.size(), crc32(0, bytes.data(), bytes.size()));
      tree[name] = std::string((info.st_mode & 0222) == 0 ? "read-only " : "") + "file " +
                   (bytes.size() <= 32 ? std::string(bytes.begin(), bytes.end()) : std::string(crc));
    }
  }
  return tree;
}

// The three kinds of file command, each on a file of the sample installation.
enum Kind { kSingle, kDivided, kRaw };
const char* const kKindNames[] = {"single book", "divided book", "raw file"};
const char* const kTargets[] = {"book.bin", "data\\div.bin", "readme.txt"};
const char* const kBackups[] = {"book.bak", "data\\div.bak", "readme.bak"};

// A command of `kind` with the given names and a payload that changes
// nothing of a book (the checks refuse what matters here before any book is
// read).
void AddCommand(ScriptWriter* writer, Kind kind, const std::string& backup, const std::string& target) {
  switch (kind) {
    case kSingle:
      writer->SingleBook(backup, target, {});
      break;
    case kDivided:
      writer->DividedBook(backup, target, std::vector<PatchList>(64));
      break;
    case kRaw:
      writer->RawFile(backup, target, Text("new content"));
      break;
  }
}

// Lets the player's user (nobody, where the tests run as root) have `root`
// and all below it.
void GiveToPlayer(const fs::path& root) {
  if (getuid() != 0) return;
  chmod(root.c_str(), 0755);
  ASSERT_EQ(system(("chown -R 65534:65534 " + ShellQuote(root.string())).c_str()), 0);
}

// Runs `body` as another user than root where the tests run as root, so that
// a folder's permissions apply; its exit code comes back.
int AsPlayer(const std::function<int()>& body) {
  if (getuid() != 0) return body();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OddFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::path(scratch.path());
    game = root / "game";
    outside = root / "outside";
    fs::create_directories(outside);
    ASSERT_TRUE(WriteWholeFile((outside / "secret.txt").string(), Text("outside, never written")));
  }

  // The sample installation, and on a second run the result of its own
  // package applied once before.
  void MakeGame(bool secondRun) {
    fs::remove_all(game);
    const SampleInstallation sample = GenerateSampleInstallation(SampleInstallationOptions());
    for (const auto& [name, bytes] : sample.oldFiles)
      ASSERT_TRUE(WriteFileMakingFolders((game / name).string(), bytes));
    if (secondRun) {
      ASSERT_EQ(Run(sample.script), kUpdateOk);
    }
  }

  // Runs `script` in the game's folder, counting the commands it started.
  int32_t Run(const std::vector<uint8_t>& script) {
    report = UpdateReport();
    commandsStarted = 0;
    UpdateOptions options;
    options.threads = 1;
    options.context = &commandsStarted;
    options.onProgress = [](void* context, const UpdateProgress* progress) {
      if (progress->step == kStepCommandStarted) ++*static_cast<int32_t*>(context);
    };
    return ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), game.c_str(), &report, &options);
  }

  // After a run that failed: the folder and what lies outside it as before,
  // and a good package (one that writes a new file) applies next.
  void ExpectUnchangedAndFree(const Tree& before, const std::string& label) {
    EXPECT_EQ(report.folderState, kFolderAsBefore) << label;
    EXPECT_EQ(Look(root), before) << label;
    ScriptWriter good;
    good.RawFile("other.bak", "other.txt", Text("other"));
    EXPECT_EQ(Run(good.bytes()), kUpdateOk) << label << ": the next good package";
  }

  ScratchDir scratch;
  fs::path root, game, outside;
  UpdateReport report;
  int32_t commandsStarted = 0;  // by the last Run
};

// Each row puts something odd in the folder (after the sample installation,
// and on second runs after its package ran once) and names the command's
// files; the package writes a new file first, so that a refusal that came
// late would have something to undo. Every row, for every kind of command,
// on first and second runs: refused before any change, with its reason, and
// before any command started (the checks before the run saw it; a late
// refusal that undid the package would leave the same folder). A read-only
// target is only found out when the rename fails, in the second command.
TEST_F(OddFolderTest, WhatCannotBeDoneSafelyIsRefusedBeforeAnyChange) {
  struct Row {
    const char* label;
    std::function<void(const OddFolderTest&, Kind)> setup;
    std::function<std::string(Kind)> backup, target;
    UpdateResult result;
    int32_t detail;
    bool secondRunOnly;
    int32_t commandsStarted = 0;
  };
  auto same = [](const char* const* names) { return [names](Kind kind) { return std::string(names[kind]); }; };
  auto fixed = [](std::string name) { return [name](Kind) { return name; }; };
  auto nothing = [](const OddFolderTest&, Kind) {};
  auto gamePath = [](const OddFolderTest& t, Kind kind, const std::string& suffix) {
    std::string name = kTargets[kind];
    for (char& c : name) c = c == '\\' ? '/' : c;
    return t.game / (name + suffix);
  };
  const std::vector<Row> rows = {
      {"a target inside a file", nothing, fixed("x.bak"), fixed("readme.txt\\x.txt"), kUpdateTargetFailed,
       kDetailTargetFolderMissing, false},
      {"a target in a folder that does not exist", nothing, fixed("x.bak"), fixed("nowhere\\x.txt"),
       kUpdateTargetFailed, kDetailTargetFolderMissing, false},
      {"a target that ends in a separator", nothing, fixed("x.bak"), fixed("readme.txt\\"), kUpdateUnsafeName,
       kDetailNameNotAFile, false},
      {"a target too long for the engine's suffixes", nothing, fixed("x.bak"), fixed(std::string(250, 'a')),
       kUpdateUnsafeName, kDetailNameTooLong, false},
      // 200 half-width katakana: 200 bytes in Shift-JIS, 600 in UTF-8, beyond
      // what a POSIX disk takes for one part (NAME_MAX).
      {"a target too long on the disk", nothing, fixed("x.bak"), fixed(std::string(200, '\xB1')), kUpdateUnsafeName,
       kDetailNameTooLong, false},
      {"a backup too long on the disk", nothing, fixed(std::string(200, '\xB1')), same(kTargets), kUpdateUnsafeName,
       kDetailNameTooLong, false},
      {"a target that ends in a dot", nothing, fixed("x.bak"), fixed("readme.txt."), kUpdateUnsafeName,
       kDetailNameDotOrSpaceEnd, false},
      {"a backup that ends in a space", nothing, fixed("readme.bak "), same(kTargets), kUpdateUnsafeName,
       kDetailNameDotOrSpaceEnd, false},
      {"the target again as backup, with a . part", nothing,
       [](Kind kind) { return std::string(".\\") + kTargets[kind]; }, same(kTargets), kUpdateUnsafeName,
       kDetailSameFile, false},
      {"the target again as backup, other separators", nothing,
       [](Kind kind) {
         std::string name = kTargets[kind];
         for (char& c : name) c = c == '\\' ? '/' : c;
         return "." + std::string("/") + name;
       },
       same(kTargets), kUpdateUnsafeName, kDetailSameFile, false},
      {"the target again as backup, doubled separators", nothing,
       [](Kind kind) {
         std::string name = kTargets[kind];
         const size_t at = name.find('\\');
         return at == std::string::npos ? ".\\\\" + name : name.insert(at, "\\");
       },
       same(kTargets), kUpdateUnsafeName, kDetailSameFile, false},
      {"a stale temporary file",
       [&](const OddFolderTest& t, Kind kind) {
         WriteWholeFile(gamePath(t, kind, kTemporarySuffix).string(), Text("stale"));
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailEngineNameTaken, false},
      {"a temporary name that links outside",
       [&](const OddFolderTest& t, Kind kind) {
         fs::create_symlink(t.outside / "secret.txt", gamePath(t, kind, kTemporarySuffix));
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailEngineNameTaken, false},
      {"a stale kept target beside a backup",
       [&](const OddFolderTest& t, Kind kind) {
         WriteWholeFile(gamePath(t, kind, std::string(".1") + kKeptSuffix).string(), Text("stale"));
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailEngineNameTaken, true},
      {"a folder under the backup's name",
       [&](const OddFolderTest& t, Kind kind) {
         std::string name = kBackups[kind];
         for (char& c : name) c = c == '\\' ? '/' : c;
         fs::remove(t.game / name);
         fs::create_directories(t.game / name / "inside");
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailBackupIsFolder, false},
      {"a folder under the target's name",
       [&](const OddFolderTest& t, Kind kind) {
         fs::remove(gamePath(t, kind, ""));
         fs::create_directories(gamePath(t, kind, "") / "inside");
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailTargetIsFolder, false},
      {"a FIFO under the target's name",
       [&](const OddFolderTest& t, Kind kind) {
         fs::remove(gamePath(t, kind, ""));
         mkfifo(gamePath(t, kind, "").c_str(), 0644);
       },
       same(kBackups), same(kTargets), kUpdateTargetFailed, kDetailNotAFile, false},
      {"a read-only target whose backup exists",
       [&](const OddFolderTest& t, Kind kind) { chmod(gamePath(t, kind, "").c_str(), 0444); }, same(kBackups),
       same(kTargets), kUpdateTargetFailed, kDetailRenameFailed, true, 2},
  };
  for (const Row& row : rows) {
    for (Kind kind : {kSingle, kDivided, kRaw}) {
      for (bool secondRun : {false, true}) {
        if (row.secondRunOnly && !secondRun) continue;
        const std::string label =
            std::string(row.label) + ", " + kKindNames[kind] + (secondRun ? ", second run" : ", first run");
        MakeGame(secondRun);
        row.setup(*this, kind);
        const Tree before = Look(root);
        ScriptWriter writer;
        writer.RawFile("notes.bak", "notes.txt", Text("notes"));
        AddCommand(&writer, kind, row.backup(kind), row.target(kind));
        EXPECT_EQ(Run(writer.bytes()), row.result) << label;
        EXPECT_EQ(report.detail, row.detail) << label;
        EXPECT_EQ(report.commandIndex, 1) << label;
        EXPECT_EQ(commandsStarted, row.commandsStarted) << label;
        ExpectUnchangedAndFree(before, label);
      }
    }
  }
}

// A link under the target's name is moved aside and put back like a file,
// never followed: a dangling one stays as it was when the run fails, and
// becomes the backup when it applies; one to a file outside is never written.
TEST_F(OddFolderTest, ALinkUnderTheTargetsNameIsMovedNeverFollowed) {
  for (const bool dangling : {true, false}) {
    for (const bool failing : {true, false}) {
      const std::string label = std::string(dangling ? "dangling" : "to a file outside") +
                                (failing ? ", package fails" : ", package applies");
      MakeGame(false);
      const fs::path pointee = dangling ? root / "nowhere" : outside / "secret.txt";
      fs::remove(game / "readme.txt");
      fs::create_symlink(pointee, game / "readme.txt");
      const Tree before = Look(root);
      ScriptWriter writer;
      writer.RawFile("readme.bak", "readme.txt", Text("v2"));
      if (failing) writer.SingleBook("missing.bak", "missing.bin", {});
      const int32_t result = Run(writer.bytes());
      if (failing) {
        EXPECT_EQ(result, kUpdateBackupMissing) << label;
        ExpectUnchangedAndFree(before, label);
        continue;
      }
      EXPECT_EQ(result, kUpdateOk) << label;
      Tree after = before;
      after.erase("game/readme.txt");
      after["game/readme.bak"] = "link to " + pointee.string();
      after["game/readme.txt"] = "file v2";
      EXPECT_EQ(Look(root), after) << label;
    }
  }
}

// Whatever stands under the journal's name that is not an update journal, no
// run begins, nothing changes inside or outside the folder, and the reason
// says what stands there. Bytes that were never written (a power cut just
// after the journal was made) are no journal and no obstacle.
TEST_F(OddFolderTest, WhatStandsUnderTheJournalsNameIsNeverTakenOnTrust) {
  struct Row {
    const char* label;
    std::function<void(const fs::path& journal, const fs::path& outside)> setup;
    UpdateResult result;
    int32_t detail;
  } rows[] = {
      {"a link to a file outside",
       [](const fs::path& journal, const fs::path& out) { fs::create_symlink(out / "secret.txt", journal); },
       kUpdateNotUndone, kDetailJournalIsLink},
      {"a dangling link",
       [](const fs::path& journal, const fs::path& out) { fs::create_symlink(out / "nothing", journal); },
       kUpdateNotUndone, kDetailJournalIsLink},
      {"a FIFO", [](const fs::path& journal, const fs::path&) { mkfifo(journal.c_str(), 0644); }, kUpdateNotUndone,
       kDetailJournalNotAFile},
      {"a folder", [](const fs::path& journal, const fs::path&) { fs::create_directories(journal / "x"); },
       kUpdateNotUndone, kDetailJournalNotAFile},
      {"a second name of a file outside",
       [](const fs::path& journal, const fs::path& out) { fs::create_hard_link(out / "secret.txt", journal); },
       kUpdateNotUndone, kDetailJournalNotAFile},
      {"a player's file shorter than a journal",
       [](const fs::path& journal, const fs::path&) { WriteWholeFile(journal.string(), Text("note")); },
       kUpdateNotUndone, kDetailJournalDamaged},
      {"a player's longer file",
       [](const fs::path& journal, const fs::path&) { WriteWholeFile(journal.string(), Text("notes of the player")); },
       kUpdateNotUndone, kDetailJournalDamaged},
      {"no bytes", [](const fs::path& journal, const fs::path&) { WriteWholeFile(journal.string(), {}); }, kUpdateOk,
       kDetailNone},
      {"zero bytes that were never written",
       [](const fs::path& journal, const fs::path&) { WriteWholeFile(journal.string(), std::vector<uint8_t>(8)); },
       kUpdateOk, kDetailNone},
      {"a journal's magic cut short",
       [](const fs::path& journal, const fs::path&) { WriteWholeFile(journal.string(), Text("KVJR")); }, kUpdateOk,
       kDetailNone},
  };
  for (const Row& row : rows) {
    MakeGame(false);
    row.setup(game / kJournalName, outside);
    const Tree before = Look(root);
    ScriptWriter writer;
    writer.RawFile("readme.bak", "readme.txt", Text("v2"));
    EXPECT_EQ(Run(writer.bytes()), row.result) << row.label;
    EXPECT_EQ(report.detail, row.detail) << row.label;
    if (row.result == kUpdateOk) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(game / kJournalName))) << row.label;
      continue;
    }
    EXPECT_EQ(Look(root), before) << row.label;
    char line[1024];
    EXPECT_NE(std::string(DescribeFolderState(report, line, sizeof line)).find("nothing was changed"),
              std::string::npos)
        << row.label;
  }
}

// A path that the system cannot take in this folder (here a deep one: the
// target fits, its temporary name would not) is refused before any change.
TEST_F(OddFolderTest, APathBeyondTheSystemsLimitIsRefused) {
  // An installation folder so deep that its target fits the system's limit
  // (PATH_MAX - 1 bytes) but the target's temporary name does not.
  const std::string target = std::string(40, 'r') + ".txt";
  const size_t limit = 4095;
  fs::path deep = root;
  while (deep.string().size() + 1 + 200 + 1 + target.size() <= limit) deep /= std::string(200, 'd');
  deep /= std::string(limit - deep.string().size() - 1 - 1 - target.size(), 'e');
  ASSERT_EQ(deep.string().size() + 1 + target.size(), limit);
  fs::create_directories(deep);
  ASSERT_TRUE(WriteWholeFile((deep / target).string(), Text("v1")));
  game = deep;
  const Tree before = Look(root);
  ScriptWriter writer;
  writer.RawFile("notes.bak", "notes.txt", Text("notes"));
  writer.RawFile("readme.bak", target, Text("v2"));
  EXPECT_EQ(Run(writer.bytes()), kUpdateTargetFailed);
  EXPECT_EQ(report.detail, kDetailPathTooLong);
  EXPECT_EQ(std::string(report.refusedName), target + kTemporarySuffix);
  ExpectUnchangedAndFree(before, "deep folder");
}

// A folder that the run cannot look into (a player's folder with its
// permissions taken away, given back later) is no proof that a file is
// absent: the run stops before it changes anything, and a later run, once
// the folder is open again, applies without deleting what it never made.
TEST_F(OddFolderTest, WhatTheSystemCannotTellStopsTheRun) {
  MakeGame(false);
  fs::create_directories(game / "locked");
  ASSERT_TRUE(WriteWholeFile((game / "locked" / "x.txt").string(), Text("the player's")));
  GiveToPlayer(root);
  chmod((game / "locked").c_str(), 0);
  const Tree before = Look(root);
  ScriptWriter writer;
  writer.RawFile("notes.bak", "notes.txt", Text("notes"));
  writer.RawFile("locked\\x.bak", "locked\\x.txt", Text("new"));
  const std::vector<uint8_t> script = writer.bytes();
  const int result = AsPlayer([&] {
    UpdateReport inner;
    const int32_t r =
        ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), game.c_str(), &inner, nullptr);
    return r == kUpdateTargetFailed && inner.detail == kDetailCannotTell && inner.folderState == kFolderAsBefore &&
                   std::string(inner.refusedName) == "locked\\x.txt"
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Look(root), before);
  chmod((game / "locked").c_str(), 0755);
  EXPECT_EQ(Run(script), kUpdateOk);
  std::vector<uint8_t> kept;
  ASSERT_TRUE(ReadWholeFile((game / "locked" / "x.bak").string(), &kept));
  EXPECT_EQ(kept, Text("the player's"));
}

// An interrupted run whose journal this run may not write (another user's,
// or a read-only mount) stays as it is: no run begins, and the report never
// says that the folder is as before, as the interrupted run's changes are
// still there.
TEST_F(OddFolderTest, AnInterruptedRunThatCannotBeUndoneIsNamed) {
  MakeGame(false);
  const SampleInstallation sample = GenerateSampleInstallation(SampleInstallationOptions());
  // A run that ends (as if killed) once its first command is done.
  const pid_t pid = fork();
  if (pid == 0) {
    UpdateOptions options;
    options.threads = 1;
    options.onProgress = [](void*, const UpdateProgress* progress) {
      if (progress->step == kStepTargetReplaced) _exit(0);
    };
    ApplyUpdateScript(sample.script.data(), static_cast<uint32_t>(sample.script.size()), game.c_str(), nullptr,
                      &options);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(game / kJournalName));
  GiveToPlayer(root);
  // The journal stays the tests' user's, and the player may not write it.
  if (getuid() == 0) {
    ASSERT_EQ(chown((game / kJournalName).c_str(), 0, 0), 0);
  }
  chmod((game / kJournalName).c_str(), 0444);
  // The tool under test may lie where the player cannot reach it (a build
  // tree inside a private folder): the player runs a copy from a folder of
  // this test's own, outside the one compared, removed with the scratch
  // folder.
  ScratchDir toolDir;
  const fs::path pack = fs::path(toolDir.path()) / "korvane-pack";
  fs::copy_file(getenv("KORVANE_PACK"), pack);
  GiveToPlayer(toolDir.path());
  const std::string package = (root / "good.dat").string();
  ASSERT_TRUE(WriteWholeFile(package, PackageBytes(sample.script)));
  const Tree before = Look(root);
  for (const bool dryRun : {true, false}) {
    const std::string out = (root / "out.txt").string();
    const int exit = AsPlayer([&] {
      const std::string command = ShellQuote(pack.string()) + " apply " + (dryRun ? "--dry-run " : "") + "--dir " +
                                  ShellQuote(game.string()) + " " + ShellQuote(package) + " > " + ShellQuote(out) +
                                  " 2>&1";
      return WEXITSTATUS(system(command.c_str()));
    });
    std::vector<uint8_t> printed;
    ReadWholeFile(out, &printed);
    fs::remove(out);
    const std::string text(printed.begin(), printed.end());
    EXPECT_EQ(exit, 1) << text;
    EXPECT_NE(text.find("an interrupted update left its journal korvane-update.kvjournal, which cannot be opened for "
                        "writing"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("as it was before"), std::string::npos) << text;
    EXPECT_EQ(Look(root), before) << (dryRun ? "dry run" : "run");
  }
  // Once the journal may be written, the next run undoes it and applies.
  chmod((game / kJournalName).c_str(), 0644);
  EXPECT_EQ(RunPack("apply --dir " + ShellQuote(game.string()) + " " + ShellQuote(package)).status, 0);
}

// A journal that this run may not write (another user's, or a read-only
// mount) is judged alike by the dry run's look at the folder and by the run's
// beginning, by what reading it finds: bytes that are no journal stay no
// journal (never "an interrupted update left its journal"), a journal that
// cannot be read may hold an interrupted run, and one without records is a
// journal that cannot be made. Nothing changes.
TEST_F(OddFolderTest, AJournalThatMayNotBeWrittenIsJudgedAlikeByTheDryRunAndTheRun) {
  const struct {
    const char* label;
    std::string bytes;
    mode_t mode;
    UpdateResult result;
    UpdateDetail detail;
  } cases[] = {
      {"bytes that are no journal", "not a journal", 0444, kUpdateNotUndone, kDetailJournalDamaged},
      {"a journal that cannot be read", "not a journal", 0, kUpdateNotUndone, kDetailJournalNotWritable},
      {"no bytes", "", 0444, kUpdateTargetFailed, kDetailJournalDoesNotOpen},
  };
  const fs::path journal = game / kJournalName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(game);
    fs::create_directories(game);
    ASSERT_TRUE(WriteWholeFile(journal.string(), Text(c.bytes)));
    GiveToPlayer(root);
    if (getuid() == 0) {
      ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);
    }
    chmod(journal.c_str(), c.mode);
    // 1: the dry run's look judged otherwise, 2: the run's beginning.
    const int judgedOtherwise = AsPlayer([&] {
      UpdateReport looked, begun;
      bool interrupted = false;
      const UpdateResult look = InspectUpdateFolder(game.c_str(), &looked, &interrupted);
      UpdateTransaction transaction;
      const UpdateResult begin = BeginUpdateTransaction(&transaction, game.c_str(), HoldWait(), nullptr, &begun);
      return (look == c.result && looked.detail == c.detail ? 0 : 1) |
             (begin == c.result && begun.detail == c.detail ? 0 : 2);
    });
    EXPECT_EQ(judgedOtherwise, 0);
    chmod(journal.c_str(), 0644);
    std::vector<uint8_t> after;
    EXPECT_TRUE(ReadWholeFile(journal.string(), &after));
    EXPECT_EQ(after, Text(c.bytes)) << "the journal stays as it is";
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 1) << "nothing is made";
  }
}

// The dry run says what the real run would say where the real run cannot
// start: another run holds the folder, or a name cannot be made.
TEST_F(OddFolderTest, TheDryRunSaysWhatTheRunWouldSay) {
  MakeGame(false);
  const std::string package = (root / "p.dat").string();
  ScriptWriter writer;
  writer.RawFile("x.bak", "readme.txt\\x.txt", Text("x"));
  ASSERT_TRUE(WriteWholeFile(package, PackageBytes(writer.bytes())));
  const std::string args = "--dir " + ShellQuote(game.string()) + " " + ShellQuote(package);
  PackRun dry = RunPack("apply --dry-run " + args);
  PackRun real = RunPack("apply " + args);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(real.status, 1);
  EXPECT_NE(dry.out.find("command 1 (readme.txt\\x.txt) would fail: the folder readme.txt of target "
                         "readme.txt\\x.txt does not exist"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(real.out.find("the folder readme.txt of target readme.txt\\x.txt does not exist"), std::string::npos)
      << real.out;

  // Another run holds the folder.
  const int held = open((game / kJournalName).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ScriptWriter good;
  good.RawFile("readme.bak", "readme.txt", Text("v2"));
  ASSERT_TRUE(WriteWholeFile(package, PackageBytes(good.bytes())));
  dry = RunPack("apply --dry-run " + args);
  real = RunPack("apply " + args);
  close(held);
  for (const PackRun* run : {&dry, &real}) {
    EXPECT_EQ(run->status, 1);
    EXPECT_NE(run->out.find("another update is running in this folder"), std::string::npos) << run->out;
  }
}

// What ExitCodeWithin returns for a child that has not ended in time.
constexpr int kStillWaiting = -2;

// The exit code of the child `pid` (-1 when a signal ended it); when it has
// not ended within `seconds`, a test failure, the child killed, and
// kStillWaiting.
int ExitCodeWithin(pid_t pid, int seconds) {
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < seconds * 100 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++waited) {
    usleep(10000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "still waiting after " << seconds << " seconds";
    return kStillWaiting;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opening a FIFO never waits for its other end, for reading or for writing:
// it fails at once (for reading, whatever is no plain file fails).
TEST(FifoOpenTest, OpeningAFifoNeverWaits) {
  ScratchDir scratch;
  const std::string pipe = scratch.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  for (const int32_t forReading : {1, 0}) {
    SCOPED_TRACE(forReading ? "reading" : "writing");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<FileStream> stream(OpenFileStream(pipe.c_str(), forReading));
      _exit(stream ? 1 : 0);
    }
    EXPECT_EQ(ExitCodeWithin(pid, 20), 0);
  }
}

// A symbolic link to a FIFO under a command's target or backup is in the way
// as a FIFO is: reading through it (a book command reads the file that it
// patches) would wait for ever, with the folder's lock and journal left. The
// run goes in a child with a bound, so that one that waits fails the test
// instead of hanging it.
TEST_F(OddFolderTest, ALinkToAFifoIsRefusedBeforeAnyChange) {
  const fs::path pipe = outside / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  for (Kind kind : {kSingle, kDivided, kRaw}) {
    for (const bool underBackup : {false, true}) {
      const std::string label = std::string(kKindNames[kind]) + (underBackup ? ", backup" : ", target");
      MakeGame(false);
      std::string name = underBackup ? kBackups[kind] : kTargets[kind];
      for (char& c : name) c = c == '\\' ? '/' : c;
      fs::remove(game / name);
      fs::create_symlink(pipe, game / name);
      const Tree before = Look(root);
      ScriptWriter writer;
      writer.RawFile("notes.bak", "notes.txt", Text("notes"));
      AddCommand(&writer, kind, kBackups[kind], kTargets[kind]);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int32_t result = Run(writer.bytes());
        _exit(result == kUpdateTargetFailed && report.commandIndex == 1 && commandsStarted == 0 ? report.detail : 99);
      }
      const int status = ExitCodeWithin(pid, 30);
      // What a run that was killed left (its lock, its journal) is no
      // concern of the next row's: MakeGame starts afresh.
      if (status == kStillWaiting) continue;
      EXPECT_EQ(status, kDetailNotAFile) << label;
      EXPECT_EQ(Look(root), before) << label;
      ScriptWriter good;
      good.RawFile("other.bak", "other.txt", Text("other"));
      EXPECT_EQ(Run(good.bytes()), kUpdateOk) << label << ": the next good package";
    }
  }
}

// korvane-pack under a file-size limit: a write beyond it fails like a full
// disk, the run is undone, one error line says so, and no journal is left.
TEST_F(OddFolderTest, AFileSizeLimitFailsTheWriteNotTheProcess) {
  SampleInstallationOptions large;  // books of some 100 KB and more
  large.singleKeys = 1600;
  large.singleBuckets = 400;
  large.sectionKeys = 400;
  large.sectionBuckets = 201;
  const SampleInstallation sample = GenerateSampleInstallation(large);
  fs::remove_all(game);
  for (const auto& [name, bytes] : sample.oldFiles) ASSERT_TRUE(WriteFileMakingFolders((game / name).string(), bytes));
  const std::string package = (root / "p.dat").string();
  ASSERT_TRUE(WriteWholeFile(package, PackageBytes(sample.script)));
  const Tree before = Look(game);
  const std::string out = (root / "out.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{16 << 10, 16 << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const char* pack = getenv("KORVANE_PACK");
    const char* argv[] = {pack, "apply", "--dir", game.c_str(), package.c_str(), nullptr};
    execve(pack, const_cast<char**>(argv), environ);
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<uint8_t> printed;
  ReadWholeFile(out, &printed);
  const std::string text(printed.begin(), printed.end());
  EXPECT_NE(text.find("could not be written completely; the installation is as it was before the update"),
            std::string::npos)
      << text;
  EXPECT_EQ(Look(game), before);
}

}  // namespace
