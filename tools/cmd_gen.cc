// korvane-pack gen: generated test data, so that tests and the demo need no
// files from outside.
#include <cstdio>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "book/book_format.h"
#include "tools/book_gen.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/host.h"

namespace {

// Generates test data from a seed: either one book file, or a small installation with a package
// and a changed copy of it. RunGenCommand takes the first word and hands the rest of the arguments
// to GenBook or GenDemo, which parse their own options. GenBook draws its blocks from one random
// generator, checks that they fit the format and then writes them. GenDemo gets old files, new
// files and script from a single sample, so that the package and the new folder describe the same
// change.
constexpr const char* kGenUsage =
    "usage: korvane-pack gen book [--divided] [--seed N] [--keys N] [--buckets N] -o FILE\n"
    "\n"
    "Writes a generated book file: a single book (\"JoSeKi5\") or, with --divided,\n"
    "a book of 64 sections (\"JSKDIV1\"). The same seed gives the same file.\n"
    "  --keys N     keys per block (default: random)\n"
    "  --buckets N  buckets per block (default: random)\n"
    "\n"
    "usage: korvane-pack gen demo [--seed N] --dir DIR [-o PACKAGE] [--new-dir NEW_DIR]\n"
    "\n"
    "Writes a demo installation into DIR (book.bin, a single book; data\\div.bin,\n"
    "a divided book; readme.txt, license.txt and notes.txt) and, with -o, a package\n"
    "that changes the two books and readme.txt. With --new-dir, also writes the\n"
    "installation that the same changes make into NEW_DIR, with a new file\n"
    "data\\<joseki>.txt whose name is Shift-JIS, and without notes.txt.\n";

// Goes through four steps: parse, refuse impossible counts, generate, write. The output file is
// opened only after all its bytes exist, so a refusal leaves no partial book behind.
int GenBook(ArgCursor& args) {
  bool divided = false;
  // Zero stands for "not given" and is passed on as such in the options; the usage text promises a
  // random count in that case.
  unsigned long long seed = 1, keys = 0, buckets = 0;
  std::string output, value;
  while (!args.Done()) {
    bool missing = false;
    if (ArgCursor::IsHelp(args.Peek())) {
      fputs(kGenUsage, stdout);
      return 0;
    } else if (args.TakeFlag("--divided")) {
      divided = true;
    } else if (args.TakeOption("--seed", &value, &missing)) {
      if (missing || !ParseUnsigned(value, UINT64_MAX, &seed)) return CliError("gen book: --seed takes a number");
    } else if (args.TakeOption("--keys", &value, &missing)) {
      // The upper limit also protects the casts below: 10000000 fits both int32_t and uint32_t, so
      // no accepted number changes its value there.
      if (missing || !ParseUnsigned(value, 10000000, &keys)) return CliError("gen book: --keys takes 1 to 10000000");
    } else if (args.TakeOption("--buckets", &value, &missing)) {
      if (missing || !ParseUnsigned(value, 10000000, &buckets)) {
        return CliError("gen book: --buckets takes 1 to 10000000");
      }
    } else if (args.TakeOption("-o", &output, &missing)) {
      if (missing) return CliError("gen book: -o takes a file name");
    } else {
      return CliError("gen book: unexpected argument '" + DisplayName(args.Peek()) + "'");
    }
  }
  if (output.empty()) return CliError("gen book: missing -o FILE");
  // All random draws come from this one generator. The standard fixes the sequence of mt19937_64
  // for a given seed, so changing the order or number of draws changes the file that a seed
  // produces.
  std::mt19937_64 rng(seed);
  BookGenOptions options;
  options.keyCount = static_cast<int32_t>(keys);
  options.bucketCount = static_cast<uint32_t>(buckets);
  // Two checks share this message. With --keys 10000000 --buckets 100, some bucket must hold at
  // least 100000 keys, more than 65535, so the request fails before generation. With more buckets
  // the average may fit while one bucket still overflows, which only the FitsImage check on the
  // finished blocks can tell.
  constexpr const char* kBucketTooFull = "gen book: more keys in one bucket than a book can hold (65535)";
  // What the numbers alone rule out is refused before anything is generated;
  // the keys' spread over the buckets is known only once they are.
  if (FullestBucketAtLeast(options) > static_cast<uint64_t>(kMaxNodesPerBucket)) return CliError(kBucketTooFull);
  std::vector<uint8_t> bytes;
  // Large counts can use up the memory during generation or while the file bytes are built, so
  // both steps are inside the try and end in a message instead of an uncaught exception.
  try {
    // A single book becomes a vector of one block, so the check below handles both kinds alike and
    // the writer can take blocks[0].
    const std::vector<BookModel> blocks =
        divided ? GenerateSections(rng, options) : std::vector<BookModel>{GenerateBook(rng, options)};
    for (const BookModel& block : blocks) {
      // Each section has to fit on its own, so one overfull section refuses the whole divided book
      // before any bytes are built.
      if (!block.FitsImage()) return CliError(kBucketTooFull);
    }
    bytes = divided ? DividedBookFileBytes(blocks) : SingleBookFileBytes(blocks[0]);
  } catch (const std::bad_alloc&) {
    return CliError("gen book: out of memory");
  }
  if (!WriteWholeFile(output, bytes)) return CliError(DisplayName(output) + ": cannot be written");
  return 0;
}

// Copies exactly the characters of the string, with no terminating zero, so the file is as long as
// the text.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool WriteText(const std::string& path, const std::string& text) { return WriteWholeFile(path, Bytes(text)); }

// Writes the old installation first, then the package if -o was given, then the new installation
// if --new-dir was given. A failure returns at once and leaves the files written so far in place.
int GenDemo(ArgCursor& args) {
  unsigned long long seed = 1;
  std::string dir, newDir, output, value;
  while (!args.Done()) {
    bool missing = false;
    if (ArgCursor::IsHelp(args.Peek())) {
      fputs(kGenUsage, stdout);
      return 0;
    } else if (args.TakeOption("--seed", &value, &missing)) {
      if (missing || !ParseUnsigned(value, UINT64_MAX, &seed)) return CliError("gen demo: --seed takes a number");
    } else if (args.TakeOption("--dir", &dir, &missing)) {
      if (missing) return CliError("gen demo: --dir takes a folder");
    } else if (args.TakeOption("-o", &output, &missing)) {
      if (missing) return CliError("gen demo: -o takes a file name");
    } else if (args.TakeOption("--new-dir", &newDir, &missing)) {
      if (missing || newDir.empty()) return CliError("gen demo: --new-dir takes a folder");
    } else {
      return CliError("gen demo: unexpected argument '" + DisplayName(args.Peek()) + "'");
    }
  }
  // DIR is always needed, together with at least one of PACKAGE and NEW_DIR. For example, --dir d
  // alone is refused, while --dir d --new-dir n is enough.
  if (dir.empty() || (output.empty() && newDir.empty())) {
    return CliError("gen demo: missing --dir DIR, or both -o PACKAGE and --new-dir NEW_DIR");
  }
  // Creating the "data" subfolder also creates the folder above it, and folders that exist already
  // are no error. An empty newDir is skipped, and its fresh error code then stays clear, so the
  // test below passes.
  for (const std::string& folder : {dir, newDir}) {
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(PathFromEngine(folder) / "data", error);
    if (error) return CliError(folder + ": " + error.message());
  }

  // Fixed sizes and texts leave the seed as the only input that varies, so equal seeds give equal
  // demos.
  SampleInstallationOptions options;
  options.seed = seed;
  options.singleKeys = 1500;
  options.singleBuckets = 509;
  options.sectionKeys = 120;
  options.sectionBuckets = 61;
  options.oldReadme = Bytes("Korvane opening books, version 1.00\r\n");
  options.newReadme = Bytes("Korvane opening books, version 1.01\r\n");
  const SampleInstallation sample = GenerateSampleInstallation(options);
  const std::string license = "Korvane opening books (c) the Korvane authors\r\n";
  // Sample names are relative to the installation and are joined with a slash. The data folder has
  // to exist by now for the names that lie in it.
  for (const auto& [name, bytes] : sample.oldFiles) {
    if (!WriteWholeFile(dir + "/" + name, bytes)) return CliError(DisplayName(dir) + ": cannot be written");
  }
  // These two files are not part of the sample and are written by hand. The license is written
  // again for the new installation, while the notes appear only in the old one.
  if (!WriteText(dir + "/license.txt", license) || !WriteText(dir + "/notes.txt", "Notes on version 1.00\r\n")) {
    return CliError(DisplayName(dir) + ": cannot be written");
  }
  if (!output.empty() && !WriteWholeFile(output, PackageBytes(sample.script))) {
    return CliError(DisplayName(output) + ": cannot be written");
  }
  // Without --new-dir the work ends here: the old installation is written, and so is the package,
  // which -o must have asked for.
  if (newDir.empty()) return 0;
  // The new release: the files the package changes, as it leaves them, the
  // license unchanged, the notes gone and a file added.
  for (const auto& [name, bytes] : sample.oldFiles) {
    // The names come from oldFiles and the contents from newFiles, so both maps must hold the same
    // names. at() throws on a missing name, where operator[] would not even compile on this const
    // object.
    if (!WriteWholeFile(newDir + "/" + name, sample.newFiles.at(name)))
      return CliError(DisplayName(newDir) + ": cannot be written");
  }
  // A hex escape runs on for as long as hex digits follow. The dot ends the last one here; a name
  // going on with a letter from a to f would need a split literal.
  const std::string josekiName = "\x92\xe8\x90\xd5.txt";  // "joseki" in Shift-JIS
  if (!WriteText(newDir + "/license.txt", license) ||
      !WriteText(newDir + "/data/" + josekiName, "Joseki added in version 1.01\r\n")) {
    return CliError(DisplayName(newDir) + ": cannot be written");
  }
  return 0;
}

}  // namespace

// Help that was asked for goes to stdout with status 0. A call without arguments gets the same
// text on stderr with status 2. Done() is tested before Peek(), so Peek() is not called when no
// word is left.
int RunGenCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  if (args.Done() || ArgCursor::IsHelp(args.Peek())) {
    fputs(kGenUsage, args.Done() ? stderr : stdout);
    return args.Done() ? 2 : 0;
  }
  const std::string what = args.Take();
  if (what == "book") return GenBook(args);
  if (what == "demo") return GenDemo(args);
  return CliError("gen: unknown kind '" + DisplayName(what) + "' (see korvane-pack gen --help)");
}
