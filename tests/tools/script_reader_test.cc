// Walking scripts without applying them: where damage lies, how a script
// ends, and agreement with the engine on every cut of a script.
#include "tools/script_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_util.h"
#include "tools/book_gen.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_script.h"

namespace {

namespace fs = std::filesystem;

// One byte per character, with no closing NUL, so Text("hello") is the five bytes a raw file's
// content holds.
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Counts what the walk reports.
class Recorder : public ScriptVisitor {
 public:
  // The kind and the two names joined as "backup>target" are appended in walk order, so heads[i]
  // and names[i] belong to the same command.
  void OnCommand(const ScriptCommandHead& head) override {
    heads.push_back(head.kind);
    names.push_back(head.backupName + ">" + head.targetName);
  }
  // Overwritten on every call, so what remains is the section reported last; the start value -2 is
  // neither a real section nor the -1 used for damage outside sections.
  void OnBlock(int32_t section) override { lastSection = section; }
  // Only the entry count is added up; the entries themselves are not looked at.
  void OnRecord(const BookKey&, const BookEntry*, int32_t count) override {
    ++records;
    entries += count;
  }
  // Copies the content, so it can be compared after the walk; a second raw file would replace the
  // first.
  void OnRawFile(const uint8_t* content, uint32_t size) override { raw.assign(content, content + size); }
  std::vector<int32_t> heads;
  std::vector<std::string> names;
  int32_t lastSection = -2, records = 0, entries = 0;
  std::vector<uint8_t> raw;
};

// Two records with three entries in all, two under the first key and one under the second; the
// large values need all 32 bits to come through.
PatchList TwoRecords() { return {{{100, 7}, {{5, 300}, {0xFFFF0009u, 0xFFFFFFFFu}}}, {{200, 8}, {{6, 1}}}}; }

// The script holds the kinds in the order raw file, single book, divided book, which the test
// expects back as 2, 0, 1.
TEST(ScriptReaderTest, WalksEveryKindOfCommand) {
  ScriptWriter script;
  script.RawFile("readme.bak", "readme.txt", Text("hello"));
  script.SingleBook("book.bak", "book.bin", TwoRecords());
  std::vector<PatchList> sections(64);
  // Only the last of the 64 sections is filled, so the walk must get past 63 empty lists to reach
  // these records.
  sections[63] = TwoRecords();
  script.DividedBook("data\\div.bak", "data\\div.bin", sections);
  Recorder recorder;
  const ScriptWalk walk = WalkScript(script.bytes().data(), static_cast<uint32_t>(script.bytes().size()), &recorder);
  EXPECT_EQ(walk.error, "");
  EXPECT_EQ(walk.ending, "");
  EXPECT_EQ(walk.commands, 3);
  EXPECT_EQ(recorder.heads, (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(recorder.names[2], "data\\div.bak>data\\div.bin");
  EXPECT_EQ(recorder.raw, Text("hello"));
  // Two records from the single book and two from section 63; their entries add up as 3 + 3.
  EXPECT_EQ(recorder.records, 4);
  EXPECT_EQ(recorder.entries, 6);
  EXPECT_EQ(recorder.lastSection, 63);
}

TEST(ScriptReaderTest, SaysWhereAndWhatIsDamaged) {
  ScriptWriter good;
  good.RawFile("a.bak", "a.txt", Text("hi"));  // 4 + 1 + 6 + 1 + 6 + 4 + 2 = 24 bytes
  const std::vector<uint8_t> first = good.bytes();
  // Puts a sound 24-byte command in front of the tail, so damage must be reported for command
  // index 1 and at offsets counted from the script's start, not the command's.
  auto with = [&first](const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> script = first;
    script.insert(script.end(), tail.begin(), tail.end());
    return script;
  };
  ScriptWriter divided;
  std::vector<PatchList> sections(64);
  sections[5] = TwoRecords();
  divided.DividedBook("d.bak", "d.bin", sections);
  std::vector<uint8_t> cutEntry = divided.bytes();
  // Section 5's records sit behind the head (4 + 1 + 6 + 1 + 6), the leading
  // value and five empty lists; cut its first entry in the middle.
  const uint32_t section5 = 18 + 4 + 5 * 4;
  // Leaves 42 + 9 + 4 = 55 bytes: the first entry starts at 51 and keeps only four of its bytes.
  // The error is expected at 51, where the entry starts, not at 55, where the bytes run out.
  cutEntry.resize(section5 + 9 + 4);
  ScriptWriter longRaw;
  longRaw.RawFile("b.bak", "b.txt", Text("abc"));
  std::vector<uint8_t> tooLong = longRaw.bytes();
  // Offset 18 follows the head (4 + 1 + 6 + 1 + 6). Changing the low byte of the little-endian
  // length turns 3 into 200 while three bytes of content remain.
  tooLong[18] = 200;  // the content's length

  struct Case {
    const char* label;
    std::vector<uint8_t> script;
    const char* error;
    // The command counts from 0, and section is -1 when the damage lies outside a book's sections.
    int32_t command, section;
    // A bad name field is reported where the field starts, 24 + 4 = 28; a name that reads well but
    // is refused is reported at the command's start, 24.
    uint32_t offset;
  } cases[] = {
      {"name cut short", with(Hex("02000000 06 622e62")), "name field cut short", 1, -1, 28},
      {"name without NUL", with(Hex("02000000 02 6162")), "name field does not end in NUL", 1, -1, 28},
      {"content longer than the script", tooLong,
       "the content of 200 bytes is longer than the rest of the script (3 bytes)", 0, -1, 18},
      {"entry cut short", cutEntry, "patch entry cut short by the end of the script", 0, 5, section5 + 9},
      {"unsafe name", with(Hex("02000000 03 2e2e00 03 616200 00000000")),
       "unsafe name ..: it reaches outside the installation folder", 1, -1, 24},
      {"a temporary file's name", with(Hex("02000000 03 616200 08 612e4b76544d5000 00000000")),
       "unsafe name a.KvTMP: it ends in one of the updater's own suffixes (.kvtmp, .kvold, .kvjournal)", 1, -1, 24},
      {"a name that Windows would shorten", with(Hex("02000000 03 616200 03 612e00 00000000")),
       "unsafe name a.: a part of it ends in a dot or a space, which Windows drops", 1, -1, 24},
      {"backup is the target", with(Hex("02000000 05 2e2f616200 03 414200 00000000")),
       "the backup and the target are the same file", 1, -1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No visitor is passed: the walk finds damage without one.
    const ScriptWalk walk = WalkScript(c.script.data(), static_cast<uint32_t>(c.script.size()), nullptr);
    EXPECT_EQ(walk.error, c.error);
    EXPECT_EQ(walk.errorCommand, c.command);
    EXPECT_EQ(walk.errorSection, c.section);
    EXPECT_EQ(walk.errorOffset, c.offset);
  }
  // The described command number counts from 1, so errorCommand 0 reads as "command 1".
  const ScriptWalk cut = WalkScript(cutEntry.data(), static_cast<uint32_t>(cutEntry.size()), nullptr);
  EXPECT_EQ(DescribeScriptError(cut),
            "command 1 (d.bin), section 5, script offset 51: "
            "patch entry cut short by the end of the script");
}

// These endings are not damage: error stays empty, the commands before still count, and only the
// ending text tells them apart. A script stopping right after a kind ends this way, whereas a name
// shorter than its stated length is an error.
TEST(ScriptReaderTest, SaysHowAScriptEnds) {
  ScriptWriter good;
  good.RawFile("a.bak", "a.txt", Text("hi"));
  auto with = [&good](const std::string& tail) {
    std::vector<uint8_t> script = good.bytes();
    const std::vector<uint8_t> bytes = Hex(tail);
    script.insert(script.end(), bytes.begin(), bytes.end());
    return script;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> script;
    int32_t commands;
    const char* ending;
  } cases[] = {
      {"at its last byte", with(""), 1, ""},
      {"stray bytes", with("0102"), 1, "2 stray bytes at the end are not read"},
      {"another kind", with("07000000 aabbcc"), 1,
       "kind 7 at offset 24 ends the script; the 7 bytes from there are not read"},
      {"a name length of 0", with("02000000 00"), 1, "a name length of 0 at offset 28 ends the script"},
      {"inside a head", with("02000000"), 1, "the script ends inside the head of command 2"},
      {"empty", {}, 0, "the script is empty"},
  };
  for (const Case& c : cases) {
    const ScriptWalk walk = WalkScript(c.script.data(), static_cast<uint32_t>(c.script.size()), nullptr);
    EXPECT_EQ(walk.error, "") << c.label;
    EXPECT_EQ(walk.commands, c.commands) << c.label;
    EXPECT_EQ(walk.ending, c.ending) << c.label;
  }
}

// Cut a script at every byte: the walk finds damage exactly where the engine
// fails for damage, and reads as many commands as the engine runs.
TEST(ScriptReaderTest, AgreesWithTheEngineOnEveryCut) {
  ScratchDir dir;
  BookModel book(5);
  // The same key as the first record of TwoRecords, so the patch meets one key the book already
  // has and one, {200, 8}, that it lacks.
  book.Insert({100, 7}, {9, 1});
  const std::vector<uint8_t> bookBytes = SingleBookFileBytes(book);
  ScriptWriter script;
  script.RawFile("a.bak", "a.txt", Text("hi"));
  script.SingleBook("b.bak", "b.bin", TwoRecords());
  const std::vector<uint8_t>& full = script.bytes();
  // Runs from the empty script to the whole one, both included.
  for (uint32_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    // A full run patches b.bin and adds files, so every cut starts from a fresh folder; otherwise
    // one cut's result would depend on those before it.
    fs::remove_all(dir.File("install"));
    fs::create_directories(dir.File("install"));
    ASSERT_TRUE(WriteWholeFile(dir.File("install/b.bin"), bookBytes));
    int32_t ran = 0;
    UpdateOptions options;
    options.context = &ran;
    // The lambda captures nothing; the counter reaches it through options.context.
    options.onCommand = [](void* context, const UpdateCommandInfo* info) {
      // A command that fails is left out, to match the walk's count of commands read whole.
      if (info->result == kUpdateOk) ++*static_cast<int32_t*>(context);
    };
    UpdateReport report;
    const int32_t result = ApplyUpdateScript(full.data(), length, dir.File("install").c_str(), &report, &options);
    const ScriptWalk walk = WalkScript(full.data(), length, nullptr);
    EXPECT_EQ(walk.commands, ran);
    // Checked both ways: damage found by only one of the two fails the test. A cut at 23 bytes
    // splits the content "hi" and is damage; one at 25 leaves a stray byte and is a plain ending.
    EXPECT_EQ(!walk.error.empty(), result == kUpdateDamaged) << walk.error;
    if (result == kUpdateDamaged) {
      // Both indexes count from 0, and are compared only when there is damage to locate.
      EXPECT_EQ(walk.errorCommand, report.commandIndex);
    }
  }
}

}  // namespace
