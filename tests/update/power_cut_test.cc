// Power cuts at every step of real runs. The file operations of each run are
// recorded (file_op_log.h); after each operation, every state of the folder
// that a power cut could leave there (power_cut_states.h says which) is made
// in a fresh folder, and the packages are run on it: the good package must
// complete the update, and the failing one must leave the folder as it was
// before the interrupted run (or as the completed update, once that run had
// committed), after which the good package completes it. Both byte for byte:
// every backup the original file, nothing of the engine's own left, no file
// lost, and never a folder that the next run refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/test_util.h"
#include "tests/update/file_op_log.h"
#include "tests/update/power_cut_states.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_script.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The sample installation (a single book, a divided book in a sub-folder and
// readme.txt) with two more files in the sub-folder. The good package edits
// data\ソ.txt first (a command that changes nothing in the top folder, where
// the journal stands), then the sample's three files, then data/moved.txt,
// whose backup lies in the top folder (a rename from one folder to another),
// and adds 表.txt; the failing one does the same and then fails at a seventh
// command whose backup is missing. ソ (0x83 0x5C) and 表 (0x95 0x5C) end in
// the byte of "\", so that every state must read such names from the journal
// and put them back whole (on this disk, as raw Shift-JIS bytes).
struct Scenario {
  Files pristine;
  Files expected;  // the good package applied once
  std::vector<uint8_t> good, failing;
};

// The progress events of a recorded run, each with the number of operations
// logged by then.
struct Event {
  int32_t step;
  int32_t commandIndex;
  size_t done;
};

void NoteEvent(void* context, const UpdateProgress* progress) {
  static_cast<std::vector<Event>*>(context)->push_back({progress->step, progress->commandIndex, FileLogSize()});
}

int32_t Apply(const std::vector<uint8_t>& script, const std::string& dir, std::vector<Event>* events = nullptr) {
  UpdateOptions options;
  options.threads = 1;
  if (events != nullptr) {
    options.onProgress = NoteEvent;
    options.context = events;
  }
  UpdateReport report;
  return ApplyUpdateScript(script.data(), static_cast<uint32_t>(script.size()), dir.c_str(), &report, &options);
}

Scenario MakeScenario(const std::string& scratch) {
  const SampleInstallation sample = GenerateSampleInstallation(SampleInstallationOptions());
  Scenario scenario;
  for (const auto& [name, bytes] : sample.oldFiles) scenario.pristine[name] = bytes;
  scenario.pristine["data/\x83\x5C.txt"] = Text("notes 1");
  scenario.pristine["data/moved.txt"] = Text("moved 1");
  ScriptWriter first, more;
  first.RawFile("data\\\x83\x5C.bak", "data\\\x83\x5C.txt", Text("notes 2"));
  more.RawFile("moved.bak", "data\\moved.txt", Text("moved 2"));
  more.RawFile("\x95\x5C.bak", "\x95\x5C.txt", Text("news"));
  scenario.good = first.bytes();
  scenario.good.insert(scenario.good.end(), sample.script.begin(), sample.script.end());
  scenario.good.insert(scenario.good.end(), more.bytes().begin(), more.bytes().end());
  ScriptWriter last;
  last.SingleBook("missing.bak", "missing.bin", {});
  scenario.failing = scenario.good;
  scenario.failing.insert(scenario.failing.end(), last.bytes().begin(), last.bytes().end());
  const std::string dir = scratch + "/expected";
  EXPECT_TRUE(PutFolder(dir, scenario.pristine));
  EXPECT_EQ(Apply(scenario.good, dir), kUpdateOk);
  scenario.expected = SnapshotFolder(dir);
  return scenario;
}

// What differs between the folder `got` and `want`, in words.
std::string Differences(const Files& got, const Files& want) {
  std::string text;
  for (const auto& [name, bytes] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      text += " missing " + name + ";";
    } else if (found->second != bytes) {
      text += " " + name + " differs (" + std::to_string(found->second.size()) + " bytes, " +
              std::to_string(bytes.size()) + " expected);";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name) == 0) text += " left behind: " + name + " (" + std::to_string(bytes.size()) + " bytes);";
  }
  return text;
}

// One recorded run: its log, and where it stood when the run committed.
struct Recorded {
  std::string label;
  FileLog log;
  size_t committed = SIZE_MAX;    // operations done once the commit was on the disk
  const Files* before = nullptr;  // the folder as it was before the run
  std::vector<Event> events;

  // The operations done by the event `step` of the command `commandIndex`.
  size_t DoneAt(int32_t step, int32_t commandIndex) const {
    for (const Event& event : events) {
      if (event.step == step && event.commandIndex == commandIndex) return event.done;
    }
    ADD_FAILURE() << label << ": no event " << step << " of command " << commandIndex;
    return 0;
  }
};

// Records a run of `script` on a folder holding `start`, which must end with
// `result`, and checks that the log holds what the run did: replayed with
// nothing lost, it is the folder that the run left.
Recorded Record(const std::string& label, const std::string& dir, const Files& start, const Files* before,
                const std::vector<uint8_t>& script, int32_t result) {
  Recorded run;
  run.label = label;
  run.before = before;
  EXPECT_TRUE(PutFolder(dir, start));
  StartFileLog(dir);
  EXPECT_EQ(Apply(script, dir, &run.events), result) << label;
  run.log = StopFileLog();
  for (const Event& event : run.events) {
    if (event.step == kStepCommitted) run.committed = event.done;
  }
  std::map<FileOp::Kind, int> kinds;
  for (const FileOp& op : run.log.ops) ++kinds[op.kind];
  for (const FileOp::Kind kind : {FileOp::kCreate, FileOp::kSyncFile, FileOp::kSyncFolder}) {
    EXPECT_GT(kinds[kind], 0) << label << ": no operation of kind " << kind << " recorded";
  }
  EXPECT_GT(kinds[FileOp::kRename] + kinds[FileOp::kLink], 0) << label << ": no rename recorded";
  EXPECT_EQ(Differences(StateFiles(StateWithNothingLost(run.log, run.log.ops.size())), SnapshotFolder(dir)), "")
      << label << ": the log replayed whole";
  return run;
}

// A key for a state and the folder that it must go back to.
size_t StateKey(const CutState& state, const Files* before) {
  std::string key(reinterpret_cast<const char*>(&before), sizeof before);
  for (const auto& [name, content] : state.names) {
    key += name + '\0' + std::to_string(content) + '\0' + std::to_string(state.contents[content].size()) + '\0';
    key.append(state.contents[content].begin(), state.contents[content].end());
  }
  return std::hash<std::string>()(key);
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override { scenario = MakeScenario(scratch.path()); }

  // Checks one state: false when it did not recover.
  bool Recovers(const Recorded& run, size_t done, const CutState& state, const Files& before) {
    std::string label =
        run.label + ", cut after operation " + std::to_string(done) + " of " + std::to_string(run.log.ops.size());
    if (done > 0) label += " (" + DescribeFileOp(run.log.ops[done - 1]) + ")";
    label += "; lost: " + state.lost;
    const std::string good = scratch.File("cut-good"), failing = scratch.File("cut-failing");
    fs::remove_all(good);
    fs::remove_all(failing);
    EXPECT_TRUE(MakeStateFolder(run.log, state, good) && MakeStateFolder(run.log, state, failing)) << label;
    bool recovered = true;
    auto expect = [&](bool ok, const std::string& what) {
      EXPECT_TRUE(ok) << label << ": " << what;
      recovered = recovered && ok;
    };
    int32_t result = Apply(scenario.good, good);
    expect(result == kUpdateOk, "the good package gives " + std::to_string(result));
    std::string differences = Differences(SnapshotFolder(good), scenario.expected);
    expect(differences.empty(), "after the good package:" + differences);
    result = Apply(scenario.failing, failing);
    expect(result == kUpdateBackupMissing, "the failing package gives " + std::to_string(result));
    differences = Differences(SnapshotFolder(failing), before);
    expect(differences.empty(), "after the failing package:" + differences);
    result = Apply(scenario.good, failing);
    expect(result == kUpdateOk, "the good package after the failing one gives " + std::to_string(result));
    differences = Differences(SnapshotFolder(failing), scenario.expected);
    expect(differences.empty(), "after the failing package and the good one:" + differences);
    return recovered;
  }

  // Records the runs and tries every state that a cut in them may leave;
  // prints how many.
  void TryEveryCut(const char* label) {
    const std::string dir = scratch.File("recorded");
    std::vector<Recorded> runs;
    runs.push_back(
        Record("good package, first run", dir, scenario.pristine, &scenario.pristine, scenario.good, kUpdateOk));
    runs.push_back(
        Record("good package, second run", dir, scenario.expected, &scenario.expected, scenario.good, kUpdateOk));
    runs.push_back(Record("failing package, first run", dir, scenario.pristine, &scenario.pristine, scenario.failing,
                          kUpdateBackupMissing));
    runs.push_back(Record("failing package, second run", dir, scenario.expected, &scenario.expected, scenario.failing,
                          kUpdateBackupMissing));
    // Runs that settle an interrupted one: the folder as a kill in the fourth
    // command left it, journal and all, with the first three commands done;
    // on a first run once the new book was written beside the target (moved to
    // its backup), on a second run once the target was kept aside.
    const Files firstCut = StateFiles(StateWithNothingLost(runs[0].log, runs[0].DoneAt(kStepContentWritten, 3)));
    const Files secondCut = StateFiles(StateWithNothingLost(runs[1].log, runs[1].DoneAt(kStepTargetKept, 3)));
    runs.push_back(Record("good package after an interrupted first run", dir, firstCut, &scenario.pristine,
                          scenario.good, kUpdateOk));
    runs.push_back(Record("good package after an interrupted second run", dir, secondCut, &scenario.expected,
                          scenario.good, kUpdateOk));
    if (HasFailure()) return;

    std::unordered_set<size_t> seen;
    size_t cuts = 0, built = 0, failures = 0;
    for (const Recorded& run : runs) {
      for (size_t done = 0; done <= run.log.ops.size() && failures < 10; ++done) {
        ++cuts;
        const Files& before = done >= run.committed ? scenario.expected : *run.before;
        ForEachCutState(run.log, done, [&](const CutState& state) {
          ++built;
          if (failures >= 10 || !seen.insert(StateKey(state, &before)).second) return;
          if (!Recovers(run, done, state, before)) ++failures;
        });
      }
    }
    printf("[ power cut ] %s: %zu states tried (%zu built at %zu cut points of %zu recorded runs)\n", label,
           seen.size(), built, cuts, runs.size());
  }

  ScratchDir scratch{ScratchDir::kInMemory};
  Scenario scenario;
};

// While it lives, the system has no rename that never replaces: the engine
// links the new name and unlinks the old one instead, two changes of names
// that a kill or a power cut may split.
struct LinkAndUnlink {
  LinkAndUnlink() { RefuseNoReplaceRenames(true); }
  ~LinkAndUnlink() { RefuseNoReplaceRenames(false); }
};

TEST_F(PowerCutTest, EveryStateRecovers) { TryEveryCut("renames that never replace"); }

TEST_F(PowerCutTest, EveryStateRecoversWithLinkAndUnlink) {
  const LinkAndUnlink renames;
  TryEveryCut("renames by link and unlink");
}

// The smallest of those states: a one-command package whose run stopped (a
// kill does it as well as a power cut) between the link and the unlink of a
// rename, leaving one file under two names; then the package named runs.
struct HalfRename {
  const char* label;
  bool secondRun;      // the run stopped is the package's second one (the backup exists)
  const char* linked;  // the name that the link made
  bool failingNext;    // the failing package runs next (else the good one)
};

const HalfRename kHalfRenames[] = {
    {"first run: the target linked as its backup, the failing package next", false, "readme.bak", true},
    {"second run: the target linked as its kept name", true, "readme.txt.0.kvold", false},
    {"second run: the new content linked as the target", true, "readme.txt", false},
};

TEST(PowerCutHalfRenameTest, OneFileUnderTwoNamesIsSettled) {
  const LinkAndUnlink renames;
  ScratchDir scratch{ScratchDir::kInMemory};
  const Files pristine = {{"readme.txt", Text("v1")}};
  const Files expected = {{"readme.txt", Text("v2")}, {"readme.bak", Text("v1")}};
  ScriptWriter good, failing;
  good.RawFile("readme.bak", "readme.txt", Text("v2"));
  failing.RawFile("readme.bak", "readme.txt", Text("v2"));
  failing.SingleBook("missing.bak", "missing.bin", {});
  for (const HalfRename& row : kHalfRenames) {
    const Files& start = row.secondRun ? expected : pristine;
    const Recorded run = Record(row.label, scratch.File("recorded"), start, &start, good.bytes(), kUpdateOk);
    size_t done = 0;
    for (size_t i = 0; i < run.log.ops.size() && done == 0; ++i) {
      if (run.log.ops[i].kind == FileOp::kLink && run.log.ops[i].to == row.linked) done = i + 1;
    }
    ASSERT_NE(done, 0u) << row.label;
    const CutState state = StateWithNothingLost(run.log, done);
    const std::string dir = scratch.File("cut");
    fs::remove_all(dir);
    ASSERT_TRUE(MakeStateFolder(run.log, state, dir));
    if (row.failingNext) {
      EXPECT_EQ(Apply(failing.bytes(), dir), kUpdateBackupMissing) << row.label;
      EXPECT_EQ(Differences(SnapshotFolder(dir), start), "") << row.label;
    }
    EXPECT_EQ(Apply(good.bytes(), dir), kUpdateOk) << row.label;
    EXPECT_EQ(Differences(SnapshotFolder(dir), expected), "") << row.label;
  }
}

// A rename by link and unlink between two folders is two changes of two
// folders, each of which a cut may keep without the other: the unlink of the
// target must not reach the disk before the link of its backup has.
TEST(PowerCutHalfRenameTest, ALinkToAnotherFolderIsOnTheDiskBeforeTheUnlink) {
  const LinkAndUnlink renames;
  ScratchDir scratch{ScratchDir::kInMemory};
  const Files pristine = {{"data/moved.txt", Text("v1")}};
  ScriptWriter failing;
  failing.RawFile("moved.bak", "data\\moved.txt", Text("v2"));
  failing.SingleBook("missing.bak", "missing.bin", {});
  const Recorded run = Record("backup in another folder", scratch.File("recorded"), pristine, &pristine,
                              failing.bytes(), kUpdateBackupMissing);
  size_t unlinked = 0;
  for (size_t i = 0; i < run.log.ops.size() && unlinked == 0; ++i) {
    if (run.log.ops[i].kind == FileOp::kUnlink && run.log.ops[i].path == "data/moved.txt") unlinked = i + 1;
  }
  ASSERT_NE(unlinked, 0u);
  int tried = 0;
  ForEachCutState(run.log, unlinked, [&](const CutState& state) {
    const std::string dir = scratch.File("cut-" + std::to_string(tried++));
    ASSERT_TRUE(MakeStateFolder(run.log, state, dir));
    EXPECT_EQ(Apply(failing.bytes(), dir), kUpdateBackupMissing) << state.lost;
    EXPECT_EQ(Differences(SnapshotFolder(dir), pristine), "") << state.lost;
  });
  EXPECT_GT(tried, 1);
}

}  // namespace
