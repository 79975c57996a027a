// Writes that fail part-way: a file-size limit (any machine) and a full disk
// (a small tmpfs, where this machine allows mounting one). Every such run must
// fail with a clear message and leave the installation exactly as it was
// before the run, on a first run and on a later one (backups present), and a
// later run with room must succeed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  std::string name;    // relative path
  std::string backup;  // relative path of its backup
};

const Target kTargets[] = {{"book.bin", "book.bak"}, {"data/div.bin", "data/div.bak"}, {"readme.txt", "readme.bak"}};

struct Scenario {
  Files pristine;  // the installation before
  Files expected;  // after a complete run
  std::vector<uint8_t> package;
};

// The two states a run starts from: the release as installed, and the same
// package applied once already (every backup there).
struct Start {
  const char* label;
  const Files Scenario::*files;
};
const Start kStarts[] = {{"first run", &Scenario::pristine}, {"second run", &Scenario::expected}};

Scenario MakeScenario(const std::string& scratch) {
  SampleInstallationOptions options;
  options.seed = 77;
  options.singleKeys = 400;
  options.singleBuckets = 101;
  options.sectionKeys = 25;
  options.sectionBuckets = 13;
  options.oldReadme = std::vector<uint8_t>(3000, 'a');
  options.newReadme = std::vector<uint8_t>(200000, 'b');
  const SampleInstallation sample = GenerateSampleInstallation(options);
  Scenario setup;
  setup.pristine = sample.oldFiles;
  setup.package = PackageBytes(sample.script);

  const std::string dir = scratch + "/expected";
  EXPECT_TRUE(PutFolder(dir, setup.pristine));
  EXPECT_TRUE(WriteWholeFile(scratch + "/expected.dat", setup.package));
  const PackRun run = RunPack("apply --dir " + ShellQuote(dir) + " " + ShellQuote(scratch + "/expected.dat"));
  EXPECT_EQ(run.status, 0) << run.out;
  setup.expected = SnapshotFolder(dir);
  EXPECT_EQ(setup.expected, sample.newFiles);
  return setup;
}

// Runs korvane-pack apply with the file-size limit `limit` (bytes; none when
// negative) and returns its exit status and output.
PackRun ApplyLimited(const std::string& dir, const std::string& package, long limit) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, ""};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    if (limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &cap);
    }
    const char* pack = getenv("KORVANE_PACK");
    execl(pack, pack, "apply", "--dir", dir.c_str(), package.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  PackRun run{-1, ""};
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What a run that ran out of room says: with no room at all, that the
// journal could not be written (its first bytes, before any change); with
// some, that a target could not be written completely.
std::string RoomFailure(bool noRoom) {
  return noRoom ? "journal korvane-update.kvjournal could not be written" : "could not be written completely";
}

// A run that ran out of room: it says so (`says`), says that the folder is
// as before, and it is.
void ExpectFailedAsBefore(const PackRun& run, const std::string& says, const Files& before, const std::string& dir,
                          const std::string& label) {
  EXPECT_NE(run.status, 0) << label;
  EXPECT_NE(run.out.find(says), std::string::npos) << label;
  EXPECT_NE(run.out.find("the installation is as it was before the update"), std::string::npos) << label;
  EXPECT_EQ(SnapshotFolder(dir), before) << label;
}

// Which command a failure line names ("command N (target)"), counted from 0.
size_t FailedCommand(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("command ([0-9]+) \\("))) return SIZE_MAX;
  return std::stoul(match[1]) - 1;
}

TEST(FullDiskTest, FileSizeLimit) {
  ScratchDir scratch;
  const Scenario setup = MakeScenario(scratch.path());
  const std::string package = scratch.File("upda.dat"), dir = scratch.File("install");
  ASSERT_TRUE(WriteWholeFile(package, setup.package));
  size_t largest = 0;
  for (const auto& t : kTargets) largest = std::max(largest, setup.expected.at(t.name).size());
  // Limits spread over the largest new file, and one byte short of each.
  std::set<long> limits;
  for (int k = 0; k < 16; ++k) limits.insert(static_cast<long>(largest * k / 16));
  for (const auto& t : kTargets) limits.insert(static_cast<long>(setup.expected.at(t.name).size()) - 1);
  for (const Start& start : kStarts) {
    std::set<size_t> failedCommands;
    for (const long limit : limits) {
      ASSERT_TRUE(PutFolder(dir, setup.*start.files));
      const PackRun run = ApplyLimited(dir, package, limit);
      const std::string label = std::string(start.label) + ", limit " + std::to_string(limit) + ": " + run.out;
      ExpectFailedAsBefore(run, RoomFailure(limit == 0), setup.*start.files, dir, label);
      failedCommands.insert(FailedCommand(run.out));
      const PackRun again = ApplyLimited(dir, package, -1);
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(SnapshotFolder(dir), setup.expected) << label;
    }
    // The limits reach into every command.
    for (size_t i = 0; i < std::size(kTargets); ++i) EXPECT_EQ(failedCommands.count(i), 1u) << start.label << " " << i;
  }
}

TEST(FullDiskTest, FullTmpfs) {
  ScratchDir scratch;
  const Scenario setup = MakeScenario(scratch.path());
  const std::string mountPoint = scratch.File("disk");
  fs::create_directories(mountPoint);
  size_t installed = 0, written = 0;
  for (const auto& [name, bytes] : setup.expected) installed += bytes.size();
  for (const auto& t : kTargets) written += setup.expected.at(t.name).size();
  const size_t size = (installed + written + 64 * 1024) / 4096 * 4096 + 4096;
  const std::string options = "size=" + std::to_string(size);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mountPoint};
  const std::string package = scratch.File("upda.dat"), dir = mountPoint + "/install";
  ASSERT_TRUE(WriteWholeFile(package, setup.package));
  for (const Start& start : kStarts) {
    std::set<size_t> failedCommands;
    for (int k = 0; k < 10; ++k) {
      ASSERT_TRUE(PutFolder(dir, setup.*start.files));
      // Leave room for only part of what the run writes.
      const fs::space_info space = fs::space(mountPoint);
      const size_t room = written * k / 10;
      ASSERT_GT(space.available, room);
      ASSERT_TRUE(WriteWholeFile(mountPoint + "/filler", std::vector<uint8_t>(space.available - room, 0)));
      const PackRun run = ApplyLimited(dir, package, -1);
      const std::string label = std::string(start.label) + ", room " + std::to_string(room) + ": " + run.out;
      ExpectFailedAsBefore(run, RoomFailure(room == 0), setup.*start.files, dir, label);
      failedCommands.insert(FailedCommand(run.out));
      fs::remove(mountPoint + "/filler");
      const PackRun again = ApplyLimited(dir, package, -1);
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(SnapshotFolder(dir), setup.expected) << label;
    }
    EXPECT_GE(failedCommands.size(), 2u) << start.label;
  }
}

}  // namespace
