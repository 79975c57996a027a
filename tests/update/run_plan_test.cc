// The run plan: a script read once, what each command will find in the folder
// together with what earlier commands leave, and the work each will do.
#include "update/run_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/command_failure.h"
#include "update/script_command.h"

namespace {

struct Plan {
  explicit Plan(const std::vector<uint8_t>& script, const std::string& dir) : bytes(script) {
    EXPECT_EQ(ReadRunPlan(bytes.data(), static_cast<uint32_t>(bytes.size()), dir.c_str(), &plan), 0);
  }
  std::vector<uint8_t> bytes;  // the plan points into them
  RunPlan plan;
};

// What each command finds and reads, with earlier commands of the run
// counted by the rule under which this system's disk finds a file: parts
// that name nothing dropped, either separator; letters as they are on a
// POSIX disk, where "NEW.TXT" is another file than "new.txt".
TEST(RunPlanTest, EachCommandFindsWhatEarlierCommandsLeave) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("old.txt"), {'o'}));
  ASSERT_TRUE(WriteFileMakingFolders(dir.File("data/book.bin"), {'b'}));
  ScriptWriter writer;
  writer.RawFile("new.bak", "new.txt", {'1'});               // 0: nothing there
  writer.RawFile("second.bak", ".\\new.txt", {'2'});         // 1: finds command 0's file
  writer.RawFile("old.bak", "old.txt", {'3'});               // 2: the folder's file
  writer.SingleBook("data\\book.bak", "data/book.bin", {});  // 3: reads the target
  writer.SingleBook("data/book.bak", "data\\book.bin", {});  // 4: reads command 3's backup
  writer.SingleBook("none.bak", "none.bin", {});             // 5: reads nothing
  writer.RawFile("third.bak", "NEW.TXT", {'3'});             // 6: another file than command 0's
  Plan made(writer.bytes(), dir.path());
  RunPlan& plan = made.plan;
  WeighRunPlan(&plan);
  ASSERT_EQ(plan.count, 7);
  EXPECT_EQ(plan.end, kPlanEndsCleanly);
  EXPECT_EQ(plan.endOffset, plan.scriptSize);
  struct Expected {
    bool targetThere, backupThere;
    int32_t targetLeftBy, backupLeftBy;
    PlanSource reads;
    int32_t readsWhatCommandLeft;
  } expected[] = {
      {false, false, -1, -1, kReadsNothing, -1}, {true, false, 0, -1, kReadsNothing, -1},
      {true, false, -1, -1, kReadsNothing, -1},  {true, false, -1, -1, kReadsTarget, -1},
      {true, true, 3, 3, kReadsBackup, 3},       {false, false, -1, -1, kReadsNothing, -1},
      {false, false, -1, -1, kReadsNothing, -1},
  };
  for (int32_t i = 0; i < plan.count; ++i) {
    SCOPED_TRACE(i);
    const PlannedCommand& command = plan.commands[i];
    EXPECT_EQ(command.index, i);
    EXPECT_EQ(command.targetThere, expected[i].targetThere);
    EXPECT_EQ(command.backupThere, expected[i].backupThere);
    EXPECT_EQ(command.targetLeftBy, expected[i].targetLeftBy);
    EXPECT_EQ(command.backupLeftBy, expected[i].backupLeftBy);
    EXPECT_EQ(command.reads, expected[i].reads);
    EXPECT_EQ(ReadsWhatCommandLeft(command), expected[i].readsWhatCommandLeft);
  }
  EXPECT_STREQ(plan.commands[1].targetKey.get(), "new.txt");
  EXPECT_STREQ(plan.commands[4].backupKey.get(), "data\\book.bak");
}

// Which raw file commands keep their target as it is: a target that holds
// the content and has no backup, whether the folder holds it or an earlier
// command of the run leaves it.
TEST(RunPlanTest, ARawFileCommandKeepsATargetThatHoldsItsContent) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("same.txt"), {'s'}));
  ASSERT_TRUE(WriteWholeFile(dir.File("other.txt"), {'o'}));
  ASSERT_TRUE(WriteWholeFile(dir.File("backed.txt"), {'b'}));
  ASSERT_TRUE(WriteWholeFile(dir.File("backed.bak"), {'0'}));
  ASSERT_TRUE(WriteWholeFile(dir.File("longer.txt"), {'l', 'l'}));
  ScriptWriter writer;
  writer.RawFile("same.bak", "same.txt", {'s'});      // 0: the folder's file holds it
  writer.RawFile("other.bak", "other.txt", {'x'});    // 1: another content
  writer.RawFile("backed.bak", "backed.txt", {'b'});  // 2: a backup stands there
  writer.RawFile("longer.bak", "longer.txt", {'l'});  // 3: the content is its start only
  writer.RawFile("a.v1", "a.txt", {'a'});             // 4: nothing there
  writer.RawFile("a.v2", ".\\a.txt", {'a'});          // 5: command 4's content, under another spelling
  writer.RawFile("a.v3", "a.txt", {'b'});             // 6: command 4's file, another content
  writer.RawFile("b.v1", "b.txt", {'b'});             // 7: nothing there
  writer.RawFile("b.txt", "c.txt", {'b'});            // 8: nothing there
  writer.RawFile("b.v2", "b.txt", {'b'});             // 9: left as command 8's backup: not known
  writer.RawFile("a.v9", "a.v2", {'x'});              // 10: command 5 kept its target: no a.v2 made
  Plan made(writer.bytes(), dir.path());
  WeighRunPlan(&made.plan);
  const bool keeps[] = {true, false, false, false, false, true, false, false, false, false, false};
  ASSERT_EQ(made.plan.count, 11);
  for (int32_t i = 0; i < made.plan.count; ++i) EXPECT_EQ(made.plan.commands[i].keepsTarget, keeps[i]) << i;
  EXPECT_FALSE(made.plan.commands[10].targetThere);
  EXPECT_EQ(made.plan.commands[10].targetLeftBy, -1);
}

// A second run reads each book from its backup, which the first run left:
// its work is that book's, however small the target that the first run wrote.
TEST(RunPlanTest, ASecondRunsWorkIsTheBackupsBook) {
  ScratchDir dir;
  std::mt19937_64 rng(5);
  BookGenOptions options;
  options.keyCount = 20000;
  options.bucketCount = 4001;
  const BookModel large = GenerateBook(rng, options);
  options.keyCount = 3;
  options.bucketCount = 3;
  const BookModel tiny = GenerateBook(rng, options);
  ASSERT_TRUE(WriteWholeFile(dir.File("book.bak"), SingleBookFileBytes(large)));
  ASSERT_TRUE(WriteWholeFile(dir.File("book.bin"), SingleBookFileBytes(tiny)));
  ScriptWriter writer;
  writer.SingleBook("book.bak", "book.bin", {});
  writer.RawFile("readme.bak", "readme.txt", std::vector<uint8_t>(1234, 'r'));
  Plan made(writer.bytes(), dir.path());
  WeighRunPlan(&made.plan);
  MeasureRunPlanWork(&made.plan);
  ASSERT_EQ(made.plan.count, 2);
  EXPECT_EQ(made.plan.commands[0].reads, kReadsBackup);
  EXPECT_EQ(made.plan.commands[0].work, 2 * large.ImageSize());
  EXPECT_EQ(made.plan.commands[1].work, 1234u);
  EXPECT_EQ(made.plan.totalWork, 2 * large.ImageSize() + 1234u);

  // The first run, before there is a backup, reads the target.
  ASSERT_TRUE(WriteWholeFile(dir.File("book.bin"), SingleBookFileBytes(large)));
  ASSERT_EQ(std::remove(dir.File("book.bak").c_str()), 0);
  WeighRunPlan(&made.plan);
  MeasureRunPlanWork(&made.plan);
  EXPECT_EQ(made.plan.commands[0].reads, kReadsTarget);
  EXPECT_EQ(made.plan.commands[0].work, 2 * large.ImageSize());
}

// Where the plan ends: a payload cut short is its last command, a damaged or
// refused head ends it after the commands before it.
TEST(RunPlanTest, WhereThePlanEnds) {
  ScriptWriter one;
  one.RawFile("a.bak", "a.txt", {'a'});
  std::vector<uint8_t> cut = one.bytes();
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> refused = one.bytes();
  ScriptWriter outside;
  outside.RawFile("b.bak", "..\\b.txt", {'b'});
  refused.insert(refused.end(), outside.bytes().begin(), outside.bytes().end());
  std::vector<uint8_t> damaged = one.bytes();
  for (uint8_t byte : {2, 0, 0, 0, 9, 0x78}) damaged.push_back(byte);  // a name field cut short
  std::vector<uint8_t> stray = one.bytes();
  stray.push_back(7);
  const struct {
    const char* label;
    std::vector<uint8_t> script;
    int32_t count;
    bool lastWhole;
    PlanEnd end;
    HeadResult endResult;
  } cases[] = {
      {"whole", one.bytes(), 1, true, kPlanEndsCleanly, kHeadEndsScript},
      {"payload cut short", cut, 1, false, kPlanEndsCleanly, kHeadEndsScript},
      {"refused name", refused, 1, true, kPlanEndsAtRefusal, kHeadUnsafeName},
      {"name cut short", damaged, 1, true, kPlanEndsInDamage, kHeadNameCutShort},
      {"a stray byte", stray, 1, true, kPlanEndsCleanly, kHeadEndsScript},
      {"empty", {}, 0, true, kPlanEndsCleanly, kHeadEndsScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Plan made(c.script, "");
    EXPECT_EQ(made.plan.count, c.count);
    if (c.count > 0) {
      EXPECT_EQ(made.plan.commands[c.count - 1].payloadWhole, c.lastWhole);
    }
    EXPECT_EQ(made.plan.end, c.end);
    EXPECT_EQ(made.plan.endResult, c.endResult);
  }
}

// A head that refuses a name says which one by itself: a copy (as the plan
// keeps the head that ends it) names the refused name of its own, also once
// the head it was copied from is gone.
TEST(RunPlanTest, ACopiedHeadNamesTheRefusedNameItself) {
  const struct {
    const char* label;
    const char* backup;
    const char* target;
    HeadResult result;
    const char* refused;
  } cases[] = {
      {"the backup outside the folder", "..\\a.bak", "a.txt", kHeadUnsafeName, "..\\a.bak"},
      {"the target outside the folder", "a.bak", "..\\a.txt", kHeadUnsafeName, "..\\a.txt"},
      {"one file", "a.txt", "A.TXT", kHeadSameFile, "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptWriter script;
    script.RawFile(c.backup, c.target, {'x'});
    MemoryStream stream;
    stream.AttachForReading(script.bytes().data(), static_cast<uint32_t>(script.bytes().size()));
    auto read = std::make_unique<CommandHead>();
    ASSERT_EQ(ReadCommandHead(&stream, read.get()), c.result);
    const CommandHead copy = *read;
    memset(read->backupName, 'z', sizeof read->backupName - 1);
    memset(read->targetName, 'z', sizeof read->targetName - 1);
    read.reset();
    ASSERT_NE(RefusedHeadName(copy), nullptr);
    EXPECT_STREQ(RefusedHeadName(copy), c.refused);
    EXPECT_EQ(FailCommandHead(c.result, copy).refusedName, std::string(c.refused));
  }
}

}  // namespace
