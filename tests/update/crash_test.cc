// Runs that are killed at any moment: after a second run the folder must be
// exactly what an uninterrupted run gives, every backup the original file, and
// no temporary file left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Writes an installation (a single book, a divided book in a sub-folder, a
// text file) into `dir` and a package that changes all three to `package`.
void MakeInstallation(const std::string& dir, const std::string& package, int32_t keysPerSection, uint64_t seed) {
  std::mt19937_64 rng(seed);
  BookGenOptions options;
  options.keyCount = keysPerSection * 4;
  options.bucketCount = static_cast<uint32_t>(keysPerSection);
  auto single = GenerateBook(rng, options);
  options.keyCount = keysPerSection;
  options.bucketCount = static_cast<uint32_t>(keysPerSection / 2 + 1);
  auto sections = GenerateSections(rng, options);
  fs::create_directories(dir + "/data");
  ASSERT_TRUE(WriteWholeFile(dir + "/book.bin", SingleBookFileBytes(*single)));
  ASSERT_TRUE(WriteWholeFile(dir + "/data/div.bin", DividedBookFileBytes(sections)));
  ASSERT_TRUE(WriteWholeFile(dir + "/readme.txt", {'v', '1'}));
  ScriptWriter script;
  script.RawFile("readme.bak", "readme.txt", {'v', '2'});
  const std::vector<PatchList> edits = GenerateSectionEdits(rng, &sections, 0.02);
  script.DividedBook("data\\div.bak", "data\\div.bin", edits);
  script.SingleBook("book.bak", "book.bin", GenerateEdits(rng, single.get(), 0.02));
  ASSERT_TRUE(WriteWholeFile(package, PackageBytes(script.bytes())));
}

struct KillAt {
  int event;
  int seen = 0;
};

void KillAtEvent(void* context, const UpdateProgress* /*progress*/) {
  KillAt* kill = static_cast<KillAt*>(context);
  if (kill->seen++ == kill->event) raise(SIGKILL);
}

// Every boundary of every command: after its names are checked, after the
// target moved aside, after each section, after the new content is complete,
// after it is in place.
TEST(CrashTest, KilledAtEveryStep) {
  ScratchDir dir;
  const std::string pristine = dir.File("pristine"), package = dir.File("upda.dat");
  MakeInstallation(pristine, package, 12, 1);

  CopyFolder(pristine, dir.File("expected"));
  KillAt counter{-1};
  UpdateOptions counting;
  counting.onProgress = KillAtEvent;
  counting.context = &counter;
  ASSERT_EQ(ApplyUpdatePackage(package.c_str(), dir.File("expected").c_str(), nullptr, &counting), kUpdateOk);
  const Files expected = SnapshotFolder(dir.File("expected"));
  ASSERT_EQ(counter.seen, 3 * 4 + 64);

  for (int event = 0; event < counter.seen; ++event) {
    const std::string run = dir.File("run-" + std::to_string(event));
    CopyFolder(pristine, run);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillAt kill{event};
      UpdateOptions options;
      options.onProgress = KillAtEvent;
      options.context = &kill;
      ApplyUpdatePackage(package.c_str(), run.c_str(), nullptr, &options);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "event " << event;
    UpdateReport report;
    ASSERT_EQ(ApplyUpdatePackage(package.c_str(), run.c_str(), &report, nullptr), kUpdateOk) << "event " << event;
    ASSERT_EQ(SnapshotFolder(run), expected) << "event " << event;
    fs::remove_all(run);
  }
}

// korvane-pack itself, killed at moments spread over a run of a few seconds.
TEST(CrashTest, KilledAtAnyMoment) {
  const char* pack = getenv("KORVANE_PACK");
  ASSERT_NE(pack, nullptr);
  ScratchDir dir;
  const std::string pristine = dir.File("pristine"), package = dir.File("upda.dat");
  MakeInstallation(pristine, package, 5000, 2);

  auto start = [&](const std::string& install) {
    const std::vector<std::string> words = {pack, "apply", "--dir", install, package};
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
    const pid_t pid = start(run);
    std::this_thread::sleep_for(runTime * (scale * (interrupted + 1) / (kKills + 1)));
    kill(pid, SIGKILL);
    const int killed = finish(pid);
    if (WIFSIGNALED(killed)) {
      ++interrupted;
    } else {
      scale *= 0.8;
    }
    const int again = finish(start(run));
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << "attempt " << attempt;
    ASSERT_EQ(SnapshotFolder(run), expected) << "attempt " << attempt;
    fs::remove_all(run);
  }
  EXPECT_EQ(interrupted, kKills);
}

}  // namespace
