// A package's run as one transaction: the journal's format, the undoing of
// failed runs (also of commands that share files), a rollback that cannot
// finish, the folder's lock, and what the next run makes of what a run left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/command_paths.h"
#include "update/update_journal.h"
#include "update/update_package.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An undo record for command 2, b.bin and b.bak both there before it, and
// the commit record, as the engine writes them.
const char kJournalHex[] =
    "4b564a524e4c3100"                                         // magic
    "55 02000000 03 06 622e62616b00 06 622e62696e00 a2dc246e"  // undo record
    "43 a7ffd73d";                                             // commit record

TEST(JournalTest, RecordsAreWrittenAsDocumented) {
  JournalBytes journal;
  ASSERT_EQ(AppendJournalMagic(&journal), 0);
  JournalRecord record;
  record.commandIndex = 2;
  record.state = kTargetExisted | kBackupExisted;
  strcpy(record.backupName, "b.bak");
  strcpy(record.targetName, "b.bin");
  ASSERT_EQ(AppendUndoRecord(&journal, record), 0);
  ASSERT_EQ(AppendCommitRecord(&journal), 0);
  EXPECT_EQ(std::vector<uint8_t>(journal.data.get(), journal.data.get() + journal.size), Hex(kJournalHex));

  uint32_t* offsets = nullptr;
  uint32_t count = 0;
  const std::vector<uint8_t> bytes = Hex(kJournalHex);
  EXPECT_EQ(ReadJournal(bytes.data(), static_cast<uint32_t>(bytes.size()), &offsets, &count), kJournalCommitted);
  ASSERT_EQ(count, 1u);
  JournalRecord decoded;
  DecodeUndoRecord(bytes.data(), offsets[0], &decoded);
  free(offsets);
  EXPECT_EQ(decoded.commandIndex, 2);
  EXPECT_EQ(decoded.state, kTargetExisted | kBackupExisted);
  EXPECT_STREQ(decoded.backupName, "b.bak");
  EXPECT_STREQ(decoded.targetName, "b.bin");
}

// A run that ends while it writes a record leaves that record cut short or
// with a wrong CRC: the journal ends before it, and is never taken for
// damaged.
TEST(JournalTest, ACutOrTornRecordEndsTheJournal) {
  const std::vector<uint8_t> bytes = Hex(kJournalHex);
  const size_t undoEnd = 8 + 24, commitEnd = undoEnd + 5;
  for (size_t size = 0; size <= bytes.size(); ++size) {
    uint32_t count = 99;
    const int32_t condition = ReadJournal(bytes.data(), static_cast<uint32_t>(size), nullptr, &count);
    const int32_t want = size < undoEnd ? kJournalEmpty : size < commitEnd ? kJournalOpen : kJournalCommitted;
    EXPECT_EQ(condition, want) << size;
    EXPECT_EQ(count, size < undoEnd ? 0u : 1u) << size;
  }
  std::vector<uint8_t> torn = bytes;
  torn[commitEnd - 1] ^= 1;  // the commit's CRC
  EXPECT_EQ(ReadJournal(torn.data(), static_cast<uint32_t>(torn.size()), nullptr, nullptr), kJournalOpen);
  torn[10] ^= 1;  // the undo record's state byte
  EXPECT_EQ(ReadJournal(torn.data(), static_cast<uint32_t>(torn.size()), nullptr, nullptr), kJournalEmpty);
}

TEST(JournalTest, WhatIsNoJournalIsDamaged) {
  std::vector<uint8_t> wrongMagic = Hex(kJournalHex);
  wrongMagic[6] = '2';
  EXPECT_EQ(ReadJournal(wrongMagic.data(), static_cast<uint32_t>(wrongMagic.size()), nullptr, nullptr),
            kJournalDamaged);
  // A record with a valid CRC that names a file outside the folder.
  JournalBytes journal;
  ASSERT_EQ(AppendJournalMagic(&journal), 0);
  JournalRecord record;
  strcpy(record.backupName, "x.bak");
  strcpy(record.targetName, "..\\x.bin");
  ASSERT_EQ(AppendUndoRecord(&journal, record), 0);
  EXPECT_EQ(ReadJournal(journal.data.get(), journal.size, nullptr, nullptr), kJournalDamaged);
}

TEST(JournalTest, TheEngineFilesNamesAreReserved) {
  struct Case {
    const char* name;
    bool usable;
  } cases[] = {
      {"book.bin.kvtmp", false},
      {"BOOK.BIN.KVTMP", false},
      {"book.bin.3.kvold", false},
      {"data\\x.KvOld", false},
      {"korvane-update.kvjournal", false},
      {"data\\a.kvjournal", false},
      {"book.kvold.bin", true},
      {"kvold", true},
      {"a.kvol", true},
      {"\x83\x5c.kvold", false},
      {"\x83\x5c"
       "kvold",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableCommandName(c.name), c.usable) << c.name;
  CommandPaths paths;
  ASSERT_EQ(MakeCommandPaths("/x", "data\\div.v1", "data\\div.bin", 12, &paths), 0);
  EXPECT_STREQ(paths.backup.get(), "/x/data/div.v1");
  EXPECT_STREQ(paths.temporary.get(), "/x/data/div.bin.kvtmp");
  EXPECT_STREQ(paths.kept.get(), "/x/data/div.bin.12.kvold");
}

class TransactionTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(WriteFileMakingFolders(dir.File(name), bytes));
  }
  int32_t Run(const std::vector<uint8_t>& script, const UpdateOptions* options = nullptr) {
    report = UpdateReport();
    return ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), dir.path().c_str(), &report, options);
  }
  Files Snapshot() const { return SnapshotFolder(dir.path()); }

  ScratchDir dir;
  UpdateReport report;
};

// Commands that share files: a backup that is the next command's target, one
// target written twice, a target and backup that trade places. Whatever the
// chain, a failure at its end puts every file back, on a first run and on a
// run that finds the backups of an earlier one.
TEST_F(TransactionTest, ChainsOfCommandsAreUndoneNewestFirst) {
  struct Command {
    const char* backup;
    const char* target;
    const char* content;
  };
  struct Case {
    const char* label;
    std::vector<Command> commands;
  } cases[] = {
      {"a backup that the next command writes", {{"b", "a", "A1"}, {"c", "b", "B1"}}},
      {"one target, two backups", {{"a.1", "a", "A1"}, {"a.2", "a", "A2"}, {"a.1", "a", "A3"}}},
      {"one target and backup twice", {{"a.bak", "a", "A1"}, {"a.bak", "a", "A2"}}},
      {"target and backup trade places", {{"b", "a", "A1"}, {"a", "b", "B1"}, {"b", "a", "A2"}}},
      {"a new file and its backup", {{"n.bak", "n", "N1"}, {"n.bak", "n", "N2"}}},
      // "\x83\x5C" is one double-byte character whose second byte is that
      // of "\": never a separator, on the way forward or back.
      {"names whose second byte is 0x5C",
       {{"\x83\x5C.bak", "a", "A1"}, {"b.bak", "\x83\x5C\x83\x5C.txt", "S1"}, {"\x83\x5C.bak", "a", "A2"}}},
  };
  for (const Case& c : cases) {
    ScriptWriter writer;
    for (const Command& command : c.commands) writer.RawFile(command.backup, command.target, Text(command.content));
    const std::vector<uint8_t> good = writer.bytes();
    writer.SingleBook("missing.bak", "missing.bin", {});
    const std::vector<uint8_t> failing = writer.bytes();
    for (int runsBefore = 0; runsBefore < 2; ++runsBefore) {
      const std::string label = std::string(c.label) + (runsBefore ? ", second run" : ", first run");
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      Put("a", Text("A0"));
      Put("b", Text("B0"));
      if (runsBefore == 1) {
        ASSERT_EQ(Run(good), kUpdateOk) << label;
      }
      const Files before = Snapshot();
      EXPECT_EQ(Run(failing), kUpdateBackupMissing) << label;
      EXPECT_EQ(report.folderState, kFolderAsBefore) << label;
      EXPECT_EQ(Snapshot(), before) << label;
    }
  }
}

// A rollback that cannot put a file back (here a folder stands in the new
// file's place, as a file that another program holds would on Windows)
// deletes nothing that is still needed, says which file, and keeps the
// journal: the next run refuses to begin until it can undo it, then does.
TEST_F(TransactionTest, ARollbackThatCannotFinishIsFinishedByTheNextRun) {
  Put("a.txt", Text("a0"));
  Put("book.bin", Text("not a book"));
  ScriptWriter writer;
  writer.RawFile("a.bak", "a.txt", Text("a1"));
  writer.SingleBook("book.bak", "book.bin", {});  // fails: no book to patch
  const std::vector<uint8_t> script = writer.bytes();
  const Files before = Snapshot();

  struct Obstacle {
    std::string path;
  } obstacle{dir.File("a.txt")};
  UpdateOptions options;
  options.context = &obstacle;
  options.onCommand = [](void* context, const UpdateCommandInfo* info) {
    if (info->result == kUpdateOk) return;
    const std::string& path = static_cast<Obstacle*>(context)->path;
    fs::remove(path);
    fs::create_directories(path + "/in-use");
  };
  EXPECT_EQ(Run(script, &options), kUpdateDamaged);
  EXPECT_EQ(report.folderState, kFolderNotRestored);
  EXPECT_STREQ(report.unrestoredName, "a.txt");
  EXPECT_NE(report.unrestoredError, 0);
  char line[1024];
  EXPECT_NE(std::string(DescribeFolderState(report, line, sizeof line)).find("a.txt could not be put back"),
            std::string::npos);
  // The original stays, under the backup's name, and so does the journal.
  Files left = Snapshot();
  EXPECT_EQ(left.at("a.bak"), Text("a0"));
  EXPECT_EQ(left.at("book.bin"), Text("not a book"));
  EXPECT_EQ(left.count(kJournalName), 1u);

  // While the obstacle stays, no run begins, and this one changes nothing.
  ScriptWriter other;
  other.RawFile("c.bak", "c.txt", Text("c1"));
  EXPECT_EQ(Run(other.bytes()), kUpdateNotUndone);
  EXPECT_EQ(report.detail, kDetailInterruptedRunNotUndone);
  EXPECT_EQ(report.folderState, kFolderNotRestored);
  EXPECT_STREQ(report.unrestoredName, "a.txt");
  EXPECT_EQ(Snapshot(), left);

  // Once it is gone, the next run undoes the interrupted one first.
  fs::remove_all(dir.File("a.txt"));
  EXPECT_EQ(Run(script), kUpdateDamaged);
  EXPECT_EQ(report.folderState, kFolderAsBefore);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TransactionTest, WhatTheJournalsNameHoldsIsNeverTakenOnTrust) {
  ScriptWriter writer;
  writer.RawFile("a.bak", "a.txt", Text("a1"));
  // Something else under the journal's name: no run begins, nothing changes.
  Put(kJournalName, Text("notes of the player"));
  Put("a.txt", Text("a0"));
  const Files before = Snapshot();
  EXPECT_EQ(Run(writer.bytes()), kUpdateNotUndone);
  EXPECT_EQ(report.detail, kDetailJournalDamaged);
  EXPECT_EQ(Snapshot(), before);
  // An empty journal (a run that ended before its first record was written),
  // or one of zeros (its bytes never reached the disk before a power cut),
  // holds nothing to undo, and goes with the next run.
  for (const size_t zeros : {0, 8, 40}) {
    Put(kJournalName, std::vector<uint8_t>(zeros, 0));
    Put("a.txt", Text("a0"));
    fs::remove(dir.File("a.bak"));
    EXPECT_EQ(Run(writer.bytes()), kUpdateOk) << zeros;
    EXPECT_EQ(Snapshot(), (Files{{"a.bak", Text("a0")}, {"a.txt", Text("a1")}})) << zeros;
  }
}

TEST_F(TransactionTest, AMissingFolderIsNamedAndNotMade) {
  ScriptWriter writer;
  writer.RawFile("a.bak", "a.txt", Text("a1"));
  const std::string missing = dir.File("gone");
  report = UpdateReport();
  EXPECT_EQ(ApplyUpdateScript(writer.bytes().data(), static_cast<uint32_t>(writer.bytes().size()), missing.c_str(),
                              &report, nullptr),
            kUpdateTargetFailed);
  EXPECT_EQ(report.detail, kDetailFolderMissing);
  EXPECT_FALSE(fs::exists(missing));
}

// While a run applies a package, a second run on the same folder (here from
// inside the first, so that the moment is certain; the folder spelled another
// way) fails at once and touches nothing. Once the first has ended, the
// folder is free again.
TEST_F(TransactionTest, OneRunAtATimePerFolder) {
  Put("a.txt", Text("a0"));
  ScriptWriter first;
  first.RawFile("a.bak", "a.txt", Text("a1"));
  ScriptWriter second;
  second.RawFile("b.bak", "b.txt", Text("b1"));
  struct Probe {
    std::string folder;
    std::vector<uint8_t> script;
    int32_t result = kUpdateOk;
    UpdateReport report = UpdateReport();
    bool unchanged = false;
  } probe{dir.path() + "/./", second.bytes(), kUpdateOk, UpdateReport(), false};
  UpdateOptions options;
  options.context = &probe;
  options.onProgress = [](void* context, const UpdateProgress* progress) {
    Probe* p = static_cast<Probe*>(context);
    if (progress->step != kStepContentWritten) return;
    const Files during = SnapshotFolder(p->folder);
    p->result = ApplyUpdateScript(p->script.data(), static_cast<uint32_t>(p->script.size()), p->folder.c_str(),
                                  &p->report, nullptr);
    p->unchanged = SnapshotFolder(p->folder) == during;
  };
  EXPECT_EQ(Run(first.bytes(), &options), kUpdateOk);
  EXPECT_EQ(probe.result, kUpdateBusy);
  EXPECT_EQ(probe.report.folderState, kFolderHeldByAnotherRun);
  EXPECT_TRUE(probe.unchanged);
  char reason[256];
  EXPECT_STREQ(DescribeUpdateFailure(probe.report, reason, sizeof reason), "another update is running in this folder");
  EXPECT_EQ(Run(second.bytes()), kUpdateOk);
  EXPECT_EQ(Snapshot(), (Files{{"a.bak", Text("a0")}, {"a.txt", Text("a1")}, {"b.txt", Text("b1")}}));
}

// Two korvane-pack runs of different packages started together on one folder,
// many times with varied timing: when they meet, one fails at once and the
// folder is exactly the other's result; when they happen not to meet, both
// apply, one after the other.
TEST(TransactionRaceTest, TwoRunsStartedTogether) {
  const char* pack = getenv("KORVANE_PACK");
  ASSERT_NE(pack, nullptr);
  ScratchDir dir{ScratchDir::kInMemory};
  std::mt19937_64 rng(31);
  BookGenOptions options;
  options.keyCount = 60000;
  options.bucketCount = 20011;
  BookModel book = GenerateBook(rng, options);
  const std::string pristine = dir.File("pristine");
  fs::create_directories(pristine);
  ASSERT_TRUE(WriteWholeFile(pristine + "/book.bin", SingleBookFileBytes(book)));
  ASSERT_TRUE(WriteWholeFile(pristine + "/readme.txt", Text("v0")));
  const std::string packages[2] = {dir.File("a.dat"), dir.File("b.dat")};
  for (int i = 0; i < 2; ++i) {
    ScriptWriter writer;
    writer.RawFile("readme.bak", "readme.txt", Text(i == 0 ? "from a" : "from b"));
    writer.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &book, 0.05));
    ASSERT_TRUE(WriteWholeFile(packages[i], PackageBytes(writer.bytes())));
  }
  // The results of one package alone and of both, in either order.
  auto applied = [&](std::vector<int> order) {
    const std::string folder = dir.File("result");
    fs::remove_all(folder);
    CopyFolder(pristine, folder);
    for (int i : order) EXPECT_EQ(RunPack("apply --dir " + ShellQuote(folder) + " " + packages[i]).status, 0);
    return SnapshotFolder(folder);
  };
  const Files alone[2] = {applied({0}), applied({1})};
  const Files both[2] = {applied({0, 1}), applied({1, 0})};

  auto start = [&](const std::string& folder, const std::string& package, const std::string& out) {
    const std::vector<std::string> words = {pack, "apply", "--dir", folder, package};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, pack, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  int met = 0;
  for (int round = 0; round < 16; ++round) {
    const std::string folder = dir.File("run");
    fs::remove_all(folder);
    CopyFolder(pristine, folder);
    const int firstOne = round % 2;
    const pid_t pids[2] = {start(folder, packages[firstOne], dir.File("out0")), [&] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
                             return start(folder, packages[1 - firstOne], dir.File("out1"));
                           }()};
    int exits[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      waitpid(pids[i], &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << round;
      exits[i] = WEXITSTATUS(status);
    }
    const std::string label = "round " + std::to_string(round);
    const Files result = SnapshotFolder(folder);
    if (exits[0] == 0 && exits[1] == 0) {
      EXPECT_TRUE(result == both[0] || result == both[1]) << label;
      continue;
    }
    ++met;
    ASSERT_NE(exits[0], exits[1]) << label << ": one of the two must apply";
    const int loser = exits[0] != 0 ? 0 : 1;
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReadWholeFile(dir.File("out" + std::to_string(loser)), &out));
    EXPECT_NE(std::string(out.begin(), out.end()).find("another update is running in this folder"), std::string::npos)
        << label;
    const int winnerPackage = loser == 0 ? 1 - firstOne : firstOne;
    EXPECT_EQ(result, alone[winnerPackage]) << label;
  }
  printf("  the two runs met in %d of 16 rounds\n", met);
  EXPECT_GT(met, 0);
}

}  // namespace
