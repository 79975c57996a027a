// The whole-run benchmark: applies packages to large generated books and sets
// the time against the zlib work that any update of the same books must do.
//
//   korvane-bench --data DIR --json FILE [--pack KORVANE_PACK] [--work DIR]
//                 [--pack-x86_64 EXE] [--pack-i686 EXE] [--wine32-root DIR]
//
// The books and packages are generated once into DIR and reused. Every apply
// runs in a fresh process (this program started again), so its peak memory is
// its own.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "book/book_block.h"
#include "book/deflate_pieces.h"
#include "book/image_sink.h"
#include "book/parallel_jobs.h"
#include "book/pieced_block.h"
#include "tools/book_gen.h"
#include "tools/book_reader.h"
#include "tools/file_io.h"
#include "tools/host.h"
#include "tools/package_writer.h"
#include "update/command_check.h"
#include "update/update_package.h"
#include "update/update_transaction.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDataVersion = "korvane-bench data 1\n";
constexpr size_t kSingleImage = 16u << 20;  // the single book's image
constexpr size_t kSectionImage = 1u << 20;  // each of the divided book's 64 sections
constexpr double kChangedKeys = 0.01;
constexpr size_t kBytesPerKey = 65;  // 13-byte node record and about 6.5 entries
// The books of the scaling table: single and divided, of these image sizes.
constexpr size_t kScaleImages[] = {1u << 20, 4u << 20, 16u << 20, 64u << 20};
constexpr const char* kScaleVersion = "korvane-bench scale 1\n";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

BookModel BookOfSize(std::mt19937_64& rng, size_t imageBytes) {
  BookGenOptions options;
  options.keyCount = static_cast<int32_t>(imageBytes / kBytesPerKey);
  options.bucketCount = static_cast<uint32_t>(options.keyCount / 2 + 1);
  return GenerateBook(rng, options);
}

std::vector<uint8_t> Concatenated(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  return WriteFileMakingFolders(path.string(), bytes);
}

// Writes the old and new installations, their raw images, and three packages:
// the single book alone, the divided book alone, and both.
bool GenerateData(const fs::path& data) {
  std::mt19937_64 rng(20261216);
  printf("generating benchmark books in %s ...\n", data.string().c_str());
  fflush(stdout);
  fs::remove_all(data);
  BookModel single = BookOfSize(rng, kSingleImage);
  std::vector<BookModel> sections;
  for (int i = 0; i < 64; ++i) sections.push_back(BookOfSize(rng, kSectionImage));
  // Written back sorted, as the game's own books are.
  single.SortEntries();
  for (BookModel& section : sections) section.SortEntries();
  std::vector<std::vector<uint8_t>> images;
  for (const BookModel& section : sections) images.push_back(section.Image());
  if (!Put(data / "old/book.bin", SingleBookFileBytes(single)) ||
      !Put(data / "old/data/div.bin", DividedBookFileBytes(sections)) ||
      !Put(data / "images/old-single.img", single.Image()) ||
      !Put(data / "images/old-divided.img", Concatenated(images))) {
    return false;
  }
  const PatchList singleEdits = GenerateEdits(rng, &single, kChangedKeys);
  std::vector<PatchList> sectionEdits;
  images.clear();
  for (BookModel& section : sections) {
    sectionEdits.push_back(GenerateEdits(rng, &section, kChangedKeys));
    images.push_back(section.Image());
  }
  if (!Put(data / "new/book.bin", SingleBookFileBytes(single)) ||
      !Put(data / "new/data/div.bin", DividedBookFileBytes(sections)) ||
      !Put(data / "images/new-single.img", single.Image()) ||
      !Put(data / "images/new-divided.img", Concatenated(images))) {
    return false;
  }
  ScriptWriter singleOnly, dividedOnly, both;
  singleOnly.SingleBook("book.bak", "book.bin", singleEdits);
  dividedOnly.DividedBook("data\\div.bak", "data\\div.bin", sectionEdits);
  both.SingleBook("book.bak", "book.bin", singleEdits);
  both.DividedBook("data\\div.bak", "data\\div.bin", sectionEdits);
  if (!Put(data / "single.dat", PackageBytes(singleOnly.bytes())) ||
      !Put(data / "divided.dat", PackageBytes(dividedOnly.bytes())) ||
      !Put(data / "both.dat", PackageBytes(both.bytes()))) {
    return false;
  }
  return Put(data / "version", std::vector<uint8_t>(kDataVersion, kDataVersion + strlen(kDataVersion)));
}

bool DataIsCurrent(const fs::path& data, const char* expected) {
  std::vector<uint8_t> version;
  return ReadWholeFile((data / "version").string(), &version) &&
         std::string(version.begin(), version.end()) == expected;
}

// One book of the scaling table: its folder holds old/ and new/ (book.bin or
// data/div.bin) and package.dat, which changes 1 % of its keys.
struct ScaleBook {
  bool divided;
  size_t image;
  fs::path dir;
  fs::path file;  // inside old/ and new/
};

std::vector<ScaleBook> ScaleBooks(const fs::path& scale) {
  std::vector<ScaleBook> books;
  for (const bool divided : {false, true}) {
    for (const size_t image : kScaleImages) {
      const std::string name = std::string(divided ? "divided-" : "single-") + std::to_string(image >> 20);
      books.push_back({divided, image, scale / name, divided ? "data/div.bin" : "book.bin"});
    }
  }
  return books;
}

bool GenerateScaleData(const fs::path& scale) {
  std::mt19937_64 rng(20261219);
  printf("generating the scaling table's books in %s ...\n", scale.string().c_str());
  fflush(stdout);
  fs::remove_all(scale);
  for (const ScaleBook& book : ScaleBooks(scale)) {
    ScriptWriter script;
    if (!book.divided) {
      BookModel whole = BookOfSize(rng, book.image);
      whole.SortEntries();
      if (!Put(book.dir / "old" / book.file, SingleBookFileBytes(whole))) return false;
      script.SingleBook("book.bak", "book.bin", GenerateEdits(rng, &whole, kChangedKeys));
      if (!Put(book.dir / "new" / book.file, SingleBookFileBytes(whole))) return false;
    } else {
      std::vector<BookModel> sections;
      for (int i = 0; i < 64; ++i) {
        sections.push_back(BookOfSize(rng, book.image / 64));
        sections.back().SortEntries();
      }
      if (!Put(book.dir / "old" / book.file, DividedBookFileBytes(sections))) return false;
      std::vector<PatchList> edits;
      for (BookModel& section : sections) edits.push_back(GenerateEdits(rng, &section, kChangedKeys));
      script.DividedBook("data\\div.bak", "data\\div.bin", edits);
      if (!Put(book.dir / "new" / book.file, DividedBookFileBytes(sections))) return false;
    }
    if (!Put(book.dir / "package.dat", PackageBytes(script.bytes()))) return false;
  }
  return Put(scale / "version", std::vector<uint8_t>(kScaleVersion, kScaleVersion + strlen(kScaleVersion)));
}

// The zlib floor of rewriting a book file: uncompress every old block and
// compress every new image at the default level, nothing else.
struct FloorInput {
  std::vector<uint8_t> oldBytes;
  std::vector<BookBlockInfo> oldBlocks;
  std::vector<std::vector<uint8_t>> newImages;
  size_t largestImage = 0;
};

FloorInput ReadFloorInput(const fs::path& oldFile, const fs::path& newFile) {
  FloorInput input;
  std::vector<uint8_t> newBytes;
  BookFile oldBook, newBook;
  if (!ReadWholeFile(oldFile.string(), &input.oldBytes) || !ReadWholeFile(newFile.string(), &newBytes) ||
      !ParseBookFile(input.oldBytes, &oldBook).empty() || !ParseBookFile(newBytes, &newBook).empty()) {
    fprintf(stderr, "korvane-bench: cannot read %s or %s\n", oldFile.c_str(), newFile.c_str());
    exit(1);
  }
  input.oldBlocks = oldBook.info;
  for (const auto& table : newBook.blocks) {
    input.newImages.push_back(BookImageBytes(*table));
    input.largestImage = std::max(input.largestImage, input.newImages.back().size());
  }
  return input;
}

}  // namespace

// The floor's work, under a name of its own so that an instruction count can
// be limited to it. Returns the seconds it took.
extern "C" __attribute__((noinline)) double KorvaneFloorWork(const FloorInput* input) {
  double total = 0;
  for (size_t i = 0; i < input->oldBlocks.size(); ++i) {
    const BookBlockInfo& info = input->oldBlocks[i];
    const std::vector<uint8_t>& newImage = input->newImages[i];
    // The buffers are part of the work: any update must have room for the
    // old image and the new compressed data.
    const auto start = Clock::now();
    HeapBlock image = AllocateBlock(info.rawSize + 1);
    HeapBlock out = AllocateBlock(compressBound(newImage.size()));
    uLongf imageSize = info.rawSize + 1;
    uncompress(image.get(), &imageSize, input->oldBytes.data() + info.offset + 8, info.compressedSize);
    image.reset();
    uLongf outSize = compressBound(newImage.size());
    compress(out.get(), &outSize, newImage.data(), newImage.size());
    out.reset();
    total += Seconds(Clock::now() - start);
  }
  return total;
}

namespace {

// The machine's cores are shared with other programs (and other machines):
// each measurement waits, up to half a minute, for a moment in which the
// cores were nearly all idle for a third of a second, so that a figure of two
// threads is not one of two threads on one core. Counts the measurements
// that found no such moment.
int busyMeasurements = 0;

// Idle and total time of all cores so far (/proc/stat), in clock ticks.
bool CoreTicks(double* idle, double* total) {
  FILE* stat = fopen("/proc/stat", "r");
  if (stat == nullptr) return false;
  double fields[8] = {};
  const int read = fscanf(stat, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &fields[0], &fields[1], &fields[2], &fields[3],
                          &fields[4], &fields[5], &fields[6], &fields[7]);
  fclose(stat);
  if (read != 8) return false;
  *idle = fields[3] + fields[4];
  *total = 0;
  for (const double field : fields) *total += field;
  return true;
}

void WaitForQuietCores() {
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < 30) {
    double idle0 = 0, total0 = 0, idle1 = 0, total1 = 0;
    if (!CoreTicks(&idle0, &total0)) return;
    usleep(330 * 1000);
    if (!CoreTicks(&idle1, &total1)) return;
    if (total1 > total0 && (idle1 - idle0) >= 0.9 * (total1 - total0)) return;
  }
  ++busyMeasurements;
}

double ZlibFloor(const fs::path& oldFile, const fs::path& newFile, size_t* largestImage) {
  const FloorInput input = ReadFloorInput(oldFile, newFile);
  *largestImage = std::max(*largestImage, input.largestImage);
  WaitForQuietCores();
  return KorvaneFloorWork(&input);
}

// Instructions executed, counted by valgrind's callgrind (the same count on
// every run, whatever else the machine does): of this program started again
// with `args`, limited to the function `only` when it is not empty. -1
// without valgrind.
double CountInstructions(const std::vector<std::string>& args, const std::string& only) {
  if (system("command -v valgrind > /dev/null 2>&1") != 0) return -1;
  std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null";
  if (!only.empty()) command += " --toggle-collect=" + only;
  command += " /proc/" + std::to_string(getpid()) + "/exe";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1 >/dev/null";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return -1;
  char line[512];
  double count = -1;
  while (fgets(line, sizeof line, output) != nullptr) {
    const char* at = strstr(line, "Collected : ");
    if (at != nullptr) count = strtod(at + strlen("Collected : "), nullptr);
  }
  return pclose(output) == 0 ? count : -1;
}

// The process's peak resident memory so far (VmHWM), in KiB.
long HighWaterKb() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  fclose(status);
  return kb;
}

struct ChildRun {
  double seconds = 0;
  long baselineKb = 0;  // the child's high-water mark before the apply
  long peakKb = 0;      // and after it
  int status = -1;
};

// Runs this program again with `args` and reports its time and peak memory.
ChildRun RunChild(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  run.seconds = Seconds(Clock::now() - start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

using Files = std::map<std::string, std::vector<uint8_t>>;

struct ApplyResult {
  ChildRun run;
  Files files;
};

// Applies `package` with `threads` to a fresh copy of the old installation.
ApplyResult Apply(const fs::path& data, const fs::path& work, const std::string& package, int threads) {
  const fs::path dir = work / ("apply-" + package + "-" + std::to_string(threads));
  fs::remove_all(dir);
  fs::copy(data / "old", dir, fs::copy_options::recursive);
  ApplyResult result;
  const fs::path memory = work / "memory.txt";
  WaitForQuietCores();
  result.run =
      RunChild({"--child-apply", (data / package).string(), dir.string(), std::to_string(threads), memory.string()});
  FILE* figures = fopen(memory.c_str(), "r");
  if (result.run.status != 0 || figures == nullptr ||
      fscanf(figures, "%ld %ld", &result.run.baselineKb, &result.run.peakKb) != 2) {
    fprintf(stderr, "korvane-bench: applying %s failed\n", package.c_str());
    exit(1);
  }
  fclose(figures);
  for (const char* name : {"book.bin", "data/div.bin"}) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile((dir / name).string(), &bytes)) result.files[name] = std::move(bytes);
  }
  fs::remove_all(dir);
  return result;
}

// What players run: one build of korvane-pack applying `package` to a copy of
// the old installation, natively or under Wine (bench/apply_tools.sh, which
// warms Wine first), best of `rounds`. -1 with the script's reason in
// `skipped` where that build cannot run here as players run it.
double TimeTool(const std::string& kind, const std::string& tool, const fs::path& data, const fs::path& work,
                const std::string& wine32Root, int rounds, std::string* skipped) {
  const std::string command = "sh '" KORVANE_APPLY_TOOLS "' " + kind + " '" + tool + "' '" +
                              (data / "both.dat").string() + "' '" + (data / "old").string() + "' '" +
                              (work / "tools").string() + "' '" + wine32Root + "' 2>&1";
  double best = -1;
  for (int round = 0; round < rounds; ++round) {
    WaitForQuietCores();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    char line[512] = {};
    if (fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
    const int status = pclose(out);
    double seconds = -1;
    if (status != 0 || sscanf(line, "%lf", &seconds) != 1) {
      line[strcspn(line, "\n")] = '\0';
      *skipped = line[0] != '\0' ? line : "the run failed";
      return -1;
    }
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

long FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<long>(size);
}

// The size of `xdelta3 -e -9 -S djw` of old -> new, or -1 without xdelta3.
long XdeltaSize(const fs::path& oldFile, const fs::path& newFile, const fs::path& out) {
  if (system("command -v xdelta3 > /dev/null 2>&1") != 0) return -1;
  const std::string command = "xdelta3 -e -9 -S djw -f -s '" + oldFile.string() + "' '" + newFile.string() + "' '" +
                              out.string() + "' > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return -1;
  return FileSize(out);
}

// What the transaction adds to a run of `commands` file commands in `folder`
// (whose targets exist, their backups not: a first run): the lock and the
// journal's creation (its folder forced to the disk), each command's checks
// of its paths before the run and again before its undo record is forced to
// the disk, its folders forced to the disk after its renames, the commit
// record and the journal's removal. The book work and the renames are those of
// any run. Best of `rounds`, in seconds.
double TransactionSeconds(const fs::path& folder, int commands, int rounds) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int i = 0; i < commands; ++i) WriteWholeFile((folder / ("t" + std::to_string(i))).string(), {'x'});
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    UpdateTransaction transaction;
    if (BeginUpdateTransaction(&transaction, folder.c_str(), HoldWait(), nullptr, nullptr) != kUpdateOk) return -1;
    for (int i = 0; i < commands; ++i) {
      CommandHead head;
      snprintf(head.targetName, sizeof head.targetName, "t%d", i);
      snprintf(head.backupName, sizeof head.backupName, "t%d.bak", i);
      CommandPaths paths;
      FoundOnDisk found;
      if (MakeCommandPaths(folder.c_str(), head.backupName, head.targetName, i, &paths) != 0 ||
          CheckCommandPaths(folder.c_str(), head, i, paths, HoldWait(), &found).result != kUpdateOk ||
          CheckCommandPaths(folder.c_str(), head, i, paths, HoldWait(), &found).result != kUpdateOk ||
          JournalFileCommand(&transaction, head, i, found).result != kUpdateOk ||
          SyncCommandFolders(paths, nullptr) != 0) {
        return -1;
      }
    }
    if (CommitUpdateTransaction(&transaction, nullptr) != kUpdateOk) return -1;
    best = std::min(best, Seconds(Clock::now() - start));
  }
  fs::remove_all(folder);
  return best;
}

struct Row {
  std::string name;
  double value;
  std::string unit;
  std::string target;  // empty: no target
  bool met;
};

void KeepFaster(ApplyResult* best, ApplyResult run) {
  if (best->run.status != 0 || run.run.seconds < best->run.seconds) *best = std::move(run);
}

// The apply's peak memory above the process's own before it, in bytes.
double PeakBytes(const ChildRun& run) { return (run.peakKb - run.baselineKb) * 1024.0; }

// Both applies wrote the same book files, holding the same books.
bool SameBooks(const Files& a, const Files& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    const std::vector<std::vector<uint8_t>> images = BookFileImages(bytes);
    if (other == b.end() || images.empty() || BookFileImages(other->second) != images) return false;
  }
  return true;
}

// One row of the scaling table: a book applied on a number of threads.
struct ScaleRow {
  const char* kind;
  size_t image;
  int threads;
  double floor;    // seconds, the book's one-core zlib floor
  double seconds;  // the apply's
  double peak;     // bytes above the process's own
};

// Each book's floor and its applies on 1, 2 and every core, the best of a
// few rounds. Each round goes through every book, so that a book's rounds lie
// minutes apart and one busy spell of the machine cannot spoil all of them.
std::vector<ScaleRow> MeasureScaling(const std::vector<ScaleBook>& books, const fs::path& work, int cores) {
  constexpr int kScaleRounds = 4;
  std::vector<int> threadCounts = {1, 2};
  if (cores > 2) threadCounts.push_back(cores);
  std::vector<double> floors(books.size(), 1e9);
  std::vector<std::vector<ApplyResult>> best(books.size(), std::vector<ApplyResult>(threadCounts.size()));
  for (int round = 0; round < kScaleRounds; ++round) {
    printf("scaling: round %d of %d ...\n", round + 1, kScaleRounds);
    fflush(stdout);
    for (size_t b = 0; b < books.size(); ++b) {
      const ScaleBook& book = books[b];
      size_t largest = 0;
      floors[b] = std::min(floors[b], ZlibFloor(book.dir / "old" / book.file, book.dir / "new" / book.file, &largest));
      for (size_t i = 0; i < threadCounts.size(); ++i) {
        KeepFaster(&best[b][i], Apply(book.dir, work, "package.dat", threadCounts[i]));
      }
    }
  }
  std::vector<ScaleRow> rows;
  for (size_t b = 0; b < books.size(); ++b) {
    for (size_t i = 0; i < threadCounts.size(); ++i) {
      rows.push_back({books[b].divided ? "divided" : "single", books[b].image, threadCounts[i], floors[b],
                      best[b][i].run.seconds, PeakBytes(best[b][i].run)});
    }
  }
  return rows;
}

void PrintScaling(const std::vector<ScaleRow>& rows) {
  printf("\nhow the apply grows with the book and the threads (best of 4; floor: one core's zlib work)\n");
  printf("%-8s %6s %7s %9s %9s %8s %10s %9s\n", "book", "image", "threads", "floor s", "apply s", "/ floor", "peak MB",
         "/ image");
  for (const ScaleRow& row : rows) {
    printf("%-8s %4zuMB %7d %9.3f %9.3f %7.3fx %10.1f %8.2fx\n", row.kind, row.image >> 20, row.threads, row.floor,
           row.seconds, row.seconds / row.floor, row.peak / (1024.0 * 1024.0),
           row.peak / static_cast<double>(row.image));
  }
}

void WriteScaling(FILE* out, const std::vector<ScaleRow>& rows) {
  fprintf(out, "  \"scaling\": [\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ScaleRow& row = rows[i];
    fprintf(out,
            "    {\"book\": \"%s\", \"image_mb\": %zu, \"threads\": %d, \"floor_seconds\": %.4f, "
            "\"apply_seconds\": %.4f, \"apply_per_floor\": %.4f, \"peak_bytes\": %.0f, \"peak_per_image\": %.4f}%s\n",
            row.kind, row.image >> 20, row.threads, row.floor, row.seconds, row.seconds / row.floor, row.peak,
            row.peak / static_cast<double>(row.image), i + 1 < rows.size() ? "," : "");
  }
  fprintf(out, "  ]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--child-floor") == 0) {
    const FloorInput input = ReadFloorInput(argv[2], argv[3]);
    KorvaneFloorWork(&input);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "--child-apply") == 0) {
    // The peak is this process's own: the high-water mark of its memory from
    // the start of the apply, reported to the parent through a file.
    KeepFreedMemory();  // as korvane-pack does
    const long before = HighWaterKb();
    UpdateOptions options;
    options.threads = atoi(argv[4]);
    UpdateReport report;
    const int32_t result = ApplyUpdatePackage(argv[2], argv[3], &report, &options);
    FILE* out = fopen(argv[5], "w");
    if (out == nullptr) return 1;
    fprintf(out, "%ld %ld\n", before, HighWaterKb());
    fclose(out);
    return result == kUpdateOk ? 0 : 1;
  }

  fs::path data = "build/bench/data", json = "build/bench/results.json", work;
  std::string pack, packX86_64, packI686, wine32Root;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--data") == 0)
      data = argv[i + 1];
    else if (strcmp(argv[i], "--json") == 0)
      json = argv[i + 1];
    else if (strcmp(argv[i], "--pack") == 0)
      pack = argv[i + 1];
    else if (strcmp(argv[i], "--work") == 0)
      work = argv[i + 1];
    else if (strcmp(argv[i], "--pack-x86_64") == 0)
      packX86_64 = argv[i + 1];
    else if (strcmp(argv[i], "--pack-i686") == 0)
      packI686 = argv[i + 1];
    else if (strcmp(argv[i], "--wine32-root") == 0)
      wine32Root = argv[i + 1];
  }
  if (!DataIsCurrent(data, kDataVersion) && !GenerateData(data)) {
    fprintf(stderr, "korvane-bench: cannot write the benchmark data in %s\n", data.c_str());
    return 1;
  }
  const fs::path scale = data / "scale";
  if (!DataIsCurrent(scale, kScaleVersion) && !GenerateScaleData(scale)) {
    fprintf(stderr, "korvane-bench: cannot write the scaling table's books in %s\n", scale.c_str());
    return 1;
  }
  // Working copies live in memory where the system offers it, so that the
  // disk's speed stays out of the figures.
  if (work.empty()) work = fs::exists("/dev/shm") ? fs::path("/dev/shm/korvane-bench") : data / "work";
  fs::create_directories(work);
  const int cores = CountProcessors();

  // Each figure is the best of a few runs, and the runs of each round follow
  // one another closely (the floor, then the applies it is compared with), so
  // that a passing disturbance or a slower spell of the machine does not decide
  // a ratio.
  // The single book is short to apply and gets more rounds.
  // The targets are set for two threads, whatever the machine has; the
  // scaling table adds every core.
  constexpr int kRounds = 5, kSingleRounds = 7;
  size_t singleImage = 0, sectionImage = 0;
  double floorSingle = 1e9, floorDivided = 1e9;
  ApplyResult single1, single2, divided1, divided2, both1, both2;
  for (int round = 0; round < kSingleRounds; ++round) {
    floorSingle = std::min(floorSingle, ZlibFloor(data / "old/book.bin", data / "new/book.bin", &singleImage));
    KeepFaster(&single1, Apply(data, work, "single.dat", 1));
    KeepFaster(&single2, Apply(data, work, "single.dat", 2));
    if (round >= kRounds) continue;
    floorDivided =
        std::min(floorDivided, ZlibFloor(data / "old/data/div.bin", data / "new/data/div.bin", &sectionImage));
    KeepFaster(&divided1, Apply(data, work, "divided.dat", 1));
    KeepFaster(&divided2, Apply(data, work, "divided.dat", 2));
    KeepFaster(&both1, Apply(data, work, "both.dat", 1));
    KeepFaster(&both2, Apply(data, work, "both.dat", 2));
  }
  // The divided book's sections are too small to be cut into pieces: its file
  // is the same on two threads. The single book's block is cut: the same book.
  const bool dividedIdentical = divided1.files == divided2.files;
  const bool sameBooks = SameBooks(single1.files, single2.files) && SameBooks(both1.files, both2.files);
  const double piecedSize =
      static_cast<double>(single2.files["book.bin"].size()) / static_cast<double>(single1.files["book.bin"].size());

  const std::vector<ScaleRow> scaling = MeasureScaling(ScaleBooks(scale), work, cores);

  // The single book's work counted in instructions, which no disturbance of
  // the machine changes: the whole apply process against the floor's work
  // alone.
  double applyInstructions = -1, floorInstructions = -1;
  {
    const fs::path dir = work / "counted";
    fs::remove_all(dir);
    fs::copy(data / "old", dir, fs::copy_options::recursive);
    applyInstructions = CountInstructions(
        {"--child-apply", (data / "single.dat").string(), dir.string(), "1", (work / "memory.txt").string()}, "");
    floorInstructions = CountInstructions(
        {"--child-floor", (data / "old/book.bin").string(), (data / "new/book.bin").string()}, "KorvaneFloorWork");
    fs::remove_all(dir);
  }

  // The transaction's own work for the two-command package, where the applies
  // ran and on the disk (where its flushes cost most).
  const double transactionMemory = TransactionSeconds(work / "transaction", 2, 20);
  const double transactionDisk = TransactionSeconds(data / "transaction", 2, 20);

  double buildSeconds = -1;
  if (!pack.empty()) {
    const std::string command = "'" + pack + "' build --old '" + (data / "old").string() + "' --new '" +
                                (data / "new").string() + "' -o '" + (work / "built.dat").string() +
                                "' > /dev/null 2>&1";
    const auto start = Clock::now();
    if (system(command.c_str()) == 0) buildSeconds = Seconds(Clock::now() - start);
  }

  // The tool as each machine runs it, both books on every processor: the
  // native build, and the Windows builds under Wine beside it.
  std::vector<std::pair<std::string, double>> toolSeconds;
  std::vector<std::string> toolsSkipped;
  if (!pack.empty()) {
    std::string skipped;
    const double native = TimeTool("native", pack, data, work, wine32Root, 3, &skipped);
    if (native > 0) toolSeconds.push_back({"native", native});
    for (const auto& [kind, exe] : {std::pair<std::string, std::string>{"x86_64", packX86_64}, {"i686", packI686}}) {
      if (native <= 0 || exe.empty()) continue;
      const double seconds = TimeTool(kind, exe, data, work, wine32Root, 3, &skipped);
      if (seconds > 0) {
        toolSeconds.push_back({kind, seconds});
      } else {
        toolsSkipped.push_back("korvane-pack.exe " + kind + ": " + skipped);
      }
    }
  }

  const long packageSize = FileSize(data / "both.dat");
  const long xdeltaFiles = [&] {
    const long a = XdeltaSize(data / "old/book.bin", data / "new/book.bin", work / "x1");
    const long b = XdeltaSize(data / "old/data/div.bin", data / "new/data/div.bin", work / "x2");
    return a < 0 || b < 0 ? -1 : a + b;
  }();
  const long xdeltaImages = [&] {
    const long a = XdeltaSize(data / "images/old-single.img", data / "images/new-single.img", work / "x3");
    const long b = XdeltaSize(data / "images/old-divided.img", data / "images/new-divided.img", work / "x4");
    return a < 0 || b < 0 ? -1 : a + b;
  }();

  const double mb = 1024.0 * 1024.0;
  const double singlePeak = PeakBytes(single1.run);
  const double singlePeak2 = PeakBytes(single2.run);
  // What the pieces may hold beyond three images: a piece's image, its
  // dictionary and its compressed bytes for each of threads + 1 in hand.
  const double piecesBound = 3.0 * static_cast<double>(singleImage) +
                             3 * (2.0 * kImagePieceSize + kDeflateDictionarySize + ImageSink::kMaxRoom);
  const double dividedPeak = PeakBytes(divided2.run);
  // What one section's work holds at its peak: the sequential apply's peak.
  const double sectionPeak = PeakBytes(divided1.run);
  const double floorBoth = floorSingle + floorDivided;
  std::vector<Row> rows = {
      {"zlib floor, single book (16 MB image)", floorSingle, "s", "", true},
      {"zlib floor, divided book (64 MB image)", floorDivided, "s", "", true},
      {"apply single book, 1 thread / floor", single1.run.seconds / floorSingle, "x", "<= 1.05",
       single1.run.seconds / floorSingle <= 1.05},
      {"apply single book, 2 threads / 1-thread floor", single2.run.seconds / floorSingle, "x", "<= 0.6",
       single2.run.seconds / floorSingle <= 0.6},
      {"single book in pieces: compressed size / one compress() call", piecedSize, "x", "<= 1.005",
       piecedSize <= 1.005},
      {"apply divided book, 1 thread / floor", divided1.run.seconds / floorDivided, "x", "<= 1.05",
       divided1.run.seconds / floorDivided <= 1.05},
      {"apply divided book, 2 threads / 1-thread floor", divided2.run.seconds / floorDivided, "x", "<= 0.6",
       divided2.run.seconds / floorDivided <= 0.6},
      {"apply both books, 1 thread / floor", both1.run.seconds / floorBoth, "x", "", true},
      {"apply both books, 2 threads / 1-thread floor", both2.run.seconds / floorBoth, "x", "<= 0.6",
       both2.run.seconds / floorBoth <= 0.6},
      {"2 threads: the same books as 1 thread", sameBooks ? 1.0 : 0.0, "", "= 1", sameBooks},
      {"2 threads: the divided book byte-identical to 1 thread", dividedIdentical ? 1.0 : 0.0, "", "= 1",
       dividedIdentical},
      {"peak memory above baseline, single book 1 thread / its image", singlePeak / static_cast<double>(singleImage),
       "x", "<= 3", singlePeak <= 3.0 * static_cast<double>(singleImage)},
      {"peak memory, single book 2 threads / (3 x image + 3 pieces)", singlePeak2 / piecesBound, "x", "<= 1",
       singlePeak2 <= piecesBound},
      {"peak memory, divided book 1 thread / largest section image", sectionPeak / static_cast<double>(sectionImage),
       "x", "", true},
      {"peak memory, divided book 2 threads / (threads + 1) x 1-thread peak", dividedPeak / (3 * sectionPeak), "x",
       "<= 1", dividedPeak <= 3 * sectionPeak},
      {"package size (both books, 1 % of keys changed)", packageSize / 1024.0, "KiB", "", true},
      {"transaction (lock, journal, commit) / apply both books, 1 thread", 100 * transactionMemory / both1.run.seconds,
       "%", "<= 2", transactionMemory >= 0 && transactionMemory <= 0.02 * both1.run.seconds},
      {"the same with the journal on the disk / apply in memory", 100 * transactionDisk / both1.run.seconds, "%",
       "<= 2", transactionDisk >= 0 && transactionDisk <= 0.02 * both1.run.seconds},
  };
  if (applyInstructions > 0 && floorInstructions > 0) {
    rows.insert(rows.begin() + 3, Row{"apply single book, 1 thread / floor, in instructions (callgrind)",
                                      applyInstructions / floorInstructions, "x", "<= 1.05",
                                      applyInstructions <= 1.05 * floorInstructions});
  }
  if (xdeltaFiles > 0) {
    rows.push_back({"xdelta3 -9 -S djw of the book files / package", static_cast<double>(xdeltaFiles) / packageSize,
                    "x", ">= 100", xdeltaFiles >= 100 * packageSize});
    rows.push_back({"xdelta3 -9 -S djw of the raw images / package", static_cast<double>(xdeltaImages) / packageSize,
                    "x", "", true});
  }
  if (buildSeconds >= 0) {
    rows.push_back({"korvane-pack build (verification included) / apply floor", buildSeconds / floorBoth, "x", "<= 1.5",
                    buildSeconds / floorBoth <= 1.5});
  }

  for (const auto& [kind, seconds] : toolSeconds) {
    if (kind == "native") {
      rows.push_back({"korvane-pack apply, both books, every processor (native)", seconds, "s", "", true});
    } else {
      rows.push_back(
          {"korvane-pack.exe " + kind + (kind == "i686" ? " (the release), 32-bit" : ", 64-bit") + " Wine / native",
           seconds / toolSeconds.front().second, "x", "", true});
    }
  }

  printf("\n%-62s %10s  %-8s %s\n", "measure", "value", "target", "");
  for (const Row& row : rows) {
    printf("%-62s %9.3f%-1s  %-8s %s\n", row.name.c_str(), row.value,
           row.unit == "x"   ? "x"
           : row.unit == "%" ? "%"
                             : "",
           row.target.c_str(),
           row.target.empty() ? ""
           : row.met          ? "met"
                              : "MISSED");
  }
  if (single1.run.seconds > 1.05 * floorSingle && applyInstructions > 0 && floorInstructions > 0) {
    // What the wall clock adds to the counted work.
    printf(
        "note: the single book's apply takes %.0f ms over the floor, but only %.1f %% more instructions: the rest\n"
        "      is reading and writing its %.0f MB of files and touching fresh memory, which the floor (in warm\n"
        "      memory, no files) leaves out, and the machine's own unsteadiness.\n",
        (single1.run.seconds - floorSingle) * 1000, (applyInstructions / floorInstructions - 1) * 100,
        2.0 * FileSize(data / "old/book.bin") / (1024.0 * 1024.0));
  }
  printf(
      "(apply times: single %.2f s / %.2f s on 2 threads, divided %.2f s / %.2f s on 2 threads; peak %.1f MB\n"
      " single, %.1f MB on 2 threads, %.1f MB divided; transaction %.3f ms in memory, %.3f ms on the disk)\n",
      single1.run.seconds, single2.run.seconds, divided1.run.seconds, divided2.run.seconds, singlePeak / mb,
      singlePeak2 / mb, dividedPeak / mb, transactionMemory * 1000, transactionDisk * 1000);
  for (const std::string& line : toolsSkipped) printf("(%s)\n", line.c_str());
  PrintScaling(scaling);
  if (busyMeasurements > 0) {
    printf("(%d measurements found the machine's cores busy with other programs for half a minute, and went on)\n",
           busyMeasurements);
  }

  fs::create_directories(json.parent_path());
  FILE* out = fopen(json.string().c_str(), "w");
  if (out == nullptr) return 1;
  fprintf(out, "{\n  \"cores\": %d,\n  \"busy_measurements\": %d,\n  \"rows\": [\n", cores, busyMeasurements);
  for (size_t i = 0; i < rows.size(); ++i) {
    fprintf(out, "    {\"measure\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"target\": \"%s\", \"met\": %s}%s\n",
            rows[i].name.c_str(), rows[i].value, rows[i].unit.c_str(), rows[i].target.c_str(),
            rows[i].met ? "true" : "false", i + 1 < rows.size() ? "," : "");
  }
  fprintf(out,
          "  ],\n  \"seconds\": {\"floor_single\": %.4f, \"floor_divided\": %.4f, \"apply_single_1\": %.4f, "
          "\"apply_single_2\": %.4f, \"apply_divided_1\": %.4f, \"apply_divided_2\": %.4f, "
          "\"apply_both_1\": %.4f, \"apply_both_2\": %.4f, \"build\": %.4f, \"transaction_memory\": %.6f, "
          "\"transaction_disk\": %.6f},\n"
          "  \"instructions\": {\"apply_single_1\": %.0f, \"floor_single\": %.0f},\n",
          floorSingle, floorDivided, single1.run.seconds, single2.run.seconds, divided1.run.seconds,
          divided2.run.seconds, both1.run.seconds, both2.run.seconds, buildSeconds, transactionMemory, transactionDisk,
          applyInstructions, floorInstructions);
  fprintf(out,
          "  \"bytes\": {\"single_image\": %zu, \"largest_section_image\": %zu, \"peak_single\": %.0f, "
          "\"peak_single_2\": %.0f, \"peak_divided_1\": %.0f, \"peak_divided_2\": %.0f, \"package\": %ld, "
          "\"xdelta_files\": %ld, \"xdelta_images\": %ld},\n",
          singleImage, sectionImage, singlePeak, singlePeak2, sectionPeak, dividedPeak, packageSize, xdeltaFiles,
          xdeltaImages);
  WriteScaling(out, scaling);
  fprintf(out, "}\n");
  fclose(out);
  printf("figures written to %s\n", json.string().c_str());
  fs::remove_all(work);
  return 0;
}
