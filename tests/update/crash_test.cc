// Runs that are killed at any moment, also while they undo a failed run or an
// interrupted one: the next run must end exactly as an uninterrupted run
// would, every backup the original file and nothing of the engine's own left;
// and when that next run fails, the folder must be as before the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The sample installation (a single book, a divided book in a sub-folder, a
// text file) and a text file under a Shift-JIS name whose second byte is
// 0x5C, data\ソ.txt, written into `dir` (the names as raw Shift-JIS bytes);
// a package that changes all four and adds a file, 表.txt, also ending in
// 0x5C (`good`), and one that does the same and then fails at a sixth command
// whose backup is missing (`failing`). Every state a kill leaves must read
// those names from the journal and put them back, the 0x5C a part of its
// character, never a separator.
void MakeInstallation(const std::string& dir, const std::string& good, const std::string& failing,
                      int32_t keysPerSection, uint64_t seed) {
  SampleInstallationOptions options;
  options.seed = seed;
  options.singleKeys = keysPerSection * 4;
  options.singleBuckets = static_cast<uint32_t>(keysPerSection);
  options.sectionKeys = keysPerSection;
  options.sectionBuckets = static_cast<uint32_t>(keysPerSection / 2 + 1);
  options.editFraction = 0.02;
  const SampleInstallation sample = GenerateSampleInstallation(options);
  for (const auto& [name, bytes] : sample.oldFiles) ASSERT_TRUE(WriteFileMakingFolders(dir + "/" + name, bytes));
  ASSERT_TRUE(WriteWholeFile(dir + "/data/\x83\x5C.txt", {'s', '1'}));  // data/ソ.txt
  ScriptWriter added;
  added.RawFile("data\\\x83\x5C.bak", "data\\\x83\x5C.txt", {'s', '2'});
  // A new file, 表.txt: a second run leaves it as it is.
  added.RawFile("\x95\x5C.bak", "\x95\x5C.txt", {'n', '1'});
  std::vector<uint8_t> script = sample.script;
  script.insert(script.end(), added.bytes().begin(), added.bytes().end());
  ASSERT_TRUE(WriteWholeFile(good, PackageBytes(script)));
  ScriptWriter missing;
  missing.SingleBook("missing.bak", "missing.bin", {});
  script.insert(script.end(), missing.bytes().begin(), missing.bytes().end());
  ASSERT_TRUE(WriteWholeFile(failing, PackageBytes(script)));
}

// Kills the process at the `nth` progress event of kind `step` (any kind when
// negative), counted from 0.
struct KillAt {
  int32_t step;
  int nth;
  int seen = 0;
};

void KillAtEvent(void* context, const UpdateProgress* progress) {
  KillAt* kill = static_cast<KillAt*>(context);
  if (kill->step >= 0 && progress->step != kill->step) return;
  if (kill->seen++ == kill->nth) raise(SIGKILL);
}

int32_t Apply(const std::string& package, const std::string& dir) {
  UpdateReport report;
  return ApplyUpdatePackage(package.c_str(), dir.c_str(), &report, nullptr);
}

// The events of the kind `step` that a run of `package` on a copy of `start`
// goes through.
int CountEvents(const std::string& package, const std::string& start, const std::string& scratch, int32_t step) {
  fs::remove_all(scratch);
  CopyFolder(start, scratch);
  KillAt counter{step, -1};
  UpdateOptions counting;
  counting.onProgress = KillAtEvent;
  counting.context = &counter;
  ApplyUpdatePackage(package.c_str(), scratch.c_str(), nullptr, &counting);
  fs::remove_all(scratch);
  return counter.seen;
}

// Applies `package` to `dir` in a child process that kills itself at the
// event `kill`. False when the child was not killed (it ran out of events).
bool ApplyKilled(const std::string& package, const std::string& dir, KillAt kill) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    UpdateOptions options;
    options.onProgress = KillAtEvent;
    options.context = &kill;
    ApplyUpdatePackage(package.c_str(), dir.c_str(), nullptr, &options);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeInstallation(dir.File("pristine"), good, failing, 12, 1);
    CopyFolder(dir.File("pristine"), dir.File("updated"));
    ASSERT_EQ(Apply(good, dir.File("updated")), kUpdateOk);
    expected = SnapshotFolder(dir.File("updated"));
  }
  // The two folders a run starts from: the release as installed, and the
  // package applied once before (every backup there, so that targets are kept
  // aside and replaced).
  struct Start {
    const char* label;
    std::string folder;
  };
  std::vector<Start> Starts() const {
    return {{"first run", dir.File("pristine")}, {"second run", dir.File("updated")}};
  }

  // `run` after a killed run: the good package ends as if uninterrupted, and a
  // failing package leaves `before` (the state before the killed run, or the
  // updated one when the killed run had committed).
  void ExpectRecovered(const std::string& run, const Files& before, const std::string& label) {
    const std::string copy = run + "-failing";
    CopyFolder(run, copy);
    EXPECT_EQ(Apply(failing, copy), kUpdateBackupMissing) << label;
    EXPECT_EQ(SnapshotFolder(copy), before) << label << ": the failing package after it";
    EXPECT_EQ(Apply(good, run), kUpdateOk) << label;
    EXPECT_EQ(SnapshotFolder(run), expected) << label << ": the good package after it";
    fs::remove_all(copy);
    fs::remove_all(run);
  }

  // Runs `package` from `start` killed at each of its events in turn, each
  // followed by ExpectRecovered: the state before it, or after it when the
  // kill came after the commit. Returns how many events there were.
  int KillAtEveryEvent(const std::string& package, const Start& start, const std::string& what) {
    const Files before = SnapshotFolder(start.folder);
    const int events = CountEvents(package, start.folder, dir.File("count"), -1);
    for (int event = 0; event < events; ++event) {
      const std::string label = std::string(start.label) + ", " + what + ", event " + std::to_string(event);
      const std::string run = dir.File("run");
      CopyFolder(start.folder, run);
      EXPECT_TRUE(ApplyKilled(package, run, {-1, event})) << label;
      const bool committed = package == good && event == events - 1;
      ExpectRecovered(run, committed ? expected : before, label);
    }
    return events;
  }

  ScratchDir dir{ScratchDir::kInMemory};
  const std::string good = dir.File("good.dat"), failing = dir.File("failing.dat");
  Files expected;
};

// Every boundary of every command: its undo record written, the target moved
// aside, each section, the new content complete, the replaced target kept,
// the new content in place, the commit.
TEST_F(CrashTest, KilledAtEveryStep) {
  for (const Start& start : Starts()) {
    const int events = KillAtEveryEvent(good, start, "good package");
    ASSERT_GE(events, 3 * 5 + 64 + 1) << start.label;
  }
}

// A failing package killed at every step, the undoing of its commands
// included; and a run killed while it undoes an interrupted one.
TEST_F(CrashTest, KilledWhileUndoing) {
  for (const Start& start : Starts()) {
    const Files before = SnapshotFolder(start.folder);
    const int undos = CountEvents(failing, start.folder, dir.File("count"), kStepCommandUndone);
    // Every command is undone, but for the new file on a second run, which
    // finds it as the first left it and does nothing.
    ASSERT_EQ(undos, start.folder == dir.File("pristine") ? 6 : 5) << start.label;
    KillAtEveryEvent(failing, start, "failing package");
    // Killed after the good package's first two commands, then killed again
    // at each command that the next run undoes.
    const int goodEvents = CountEvents(good, start.folder, dir.File("count"), -1);
    for (int undo = 0; undo < 3; ++undo) {
      const std::string label = std::string(start.label) + ", undoing, kill at undo " + std::to_string(undo);
      const std::string run = dir.File("run");
      CopyFolder(start.folder, run);
      ASSERT_TRUE(ApplyKilled(good, run, {-1, goodEvents - 3})) << label;
      ASSERT_TRUE(ApplyKilled(good, run, {kStepCommandUndone, undo})) << label;
      ExpectRecovered(run, before, label);
    }
  }
}

// korvane-pack itself, killed at moments spread over a run of a few seconds:
// every other time the failing package, which undoes its three commands at
// its end, and is run again to fail again and leave the folder as it was.
TEST(CrashTestWithTheTool, KilledAtAnyMoment) {
  const char* pack = getenv("KORVANE_PACK");
  ASSERT_NE(pack, nullptr);
  ScratchDir dir{ScratchDir::kInMemory};
  const std::string pristine = dir.File("pristine"), good = dir.File("upda.dat"), failing = dir.File("updb.dat");
  MakeInstallation(pristine, good, failing, 5000, 2);
  const Files before = SnapshotFolder(pristine);

  auto start = [&](const std::string& install, const std::string& package = std::string()) {
    const std::vector<std::string> words = {pack, "apply", "--dir", install, package.empty() ? good : package};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, pack, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  auto finish = [](pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };

  // The pace of a whole run: the faster of two, so that a busy moment does not
  // stretch the kill times past the end of later runs.
  auto runTime = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 2; ++attempt) {
    fs::remove_all(dir.File("expected"));
    CopyFolder(pristine, dir.File("expected"));
    const auto began = std::chrono::steady_clock::now();
    const int status = finish(start(dir.File("expected")));
    runTime = std::min(runTime, std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Files expected = SnapshotFolder(dir.File("expected"));

  // 30 kills that land inside a run, spread over it. A kill that comes after
  // the run has ended (the machine was quicker than at the first runs) is
  // tried again with the moments drawn in.
  constexpr int kKills = 30;
  int interrupted = 0;
  double scale = 1.0;
  for (int attempt = 0; interrupted < kKills && attempt < 3 * kKills; ++attempt) {
    const std::string run = dir.File("run-" + std::to_string(attempt));
    CopyFolder(pristine, run);
    const std::string& package = interrupted % 2 == 0 ? good : failing;
    const pid_t pid = start(run, package);
    std::this_thread::sleep_for(runTime * (scale * (interrupted + 1) / (kKills + 1)));
    kill(pid, SIGKILL);
    const int killed = finish(pid);
    if (WIFSIGNALED(killed)) {
      ++interrupted;
    } else {
      scale *= 0.8;
    }
    const int again = finish(start(run, package));
    ASSERT_TRUE(WIFEXITED(again)) << "attempt " << attempt;
    if (&package == &good) {
      ASSERT_EQ(WEXITSTATUS(again), 0) << "attempt " << attempt;
      ASSERT_EQ(SnapshotFolder(run), expected) << "attempt " << attempt;
    } else {
      ASSERT_EQ(WEXITSTATUS(again), 1) << "attempt " << attempt;
      ASSERT_EQ(SnapshotFolder(run), before) << "attempt " << attempt;
    }
    fs::remove_all(run);
  }
  EXPECT_EQ(interrupted, kKills);
}

}  // namespace
