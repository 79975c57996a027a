// The states that the power-cut test builds from a log: each row a short log
// written by hand and every state that a cut after its last operation may
// leave, as "name=bytes" (a zero byte as "."; "name=@first" for a second name
// of the file named first), names in order.
#include "tests/update/power_cut_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// For a write, `bytes` is the file's whole content afterwards, not the part added: a fsync at "ab"
// followed by a write of "abcd" gives the torn state "abc", the forced bytes and half of "cd".
// Operations that need no file index here, unlinks and folder fsyncs, pass -1.
FileOp Op(FileOp::Kind kind, const std::string& path, int32_t file, const std::string& bytes = std::string(),
          const std::string& to = std::string()) {
  FileOp op;
  op.kind = kind;
  op.path = path;
  op.to = to;
  op.file = file;
  op.bytes = Bytes(bytes);
  return op;
}

FileOp Rename(const std::string& from, const std::string& to, int32_t file) {
  return Op(FileOp::kRename, from, file, std::string(), to);
}

// Names come out in the map's order, so equal states give equal text and can be compared as
// strings.
std::string Render(const CutState& state) {
  std::string text;
  // Keyed by the index into `contents`, not by the bytes: two separate files with equal bytes are
  // both spelled out, and only a link becomes "@". With a and b both at index 0 holding "1", the
  // text is "a=1 b=@a".
  std::map<size_t, std::string> named;
  for (const auto& [name, content] : state.names) {
    text += (text.empty() ? "" : " ") + name + "=";
    if (named.count(content) != 0) {
      text += "@" + named[content];
      continue;
    }
    named[content] = name;
    for (const uint8_t byte : state.contents[content]) text += byte == 0 ? '.' : static_cast<char>(byte);
  }
  return text;
}

struct ModelCase {
  const char* label;
  // A file created by `ops` takes the next free index: with only "t" at the start, "t.tmp" is file
  // 1.
  Files start;  // files 0 to n - 1, in name order
  std::vector<FileOp> ops;
  // The complete set, so a state missing from it fails the row as much as one too many.
  std::set<std::string> states;
};

// In the row that forces "d", the rename out of d is also a change of the top folder, so its fsync
// keeps the earlier creation of "a" too. Only "c", created after the rename, may still be lost,
// which leaves two states.
const ModelCase kCases[] = {
    {"a new file, written, never forced: no name, or nothing, zeros or half of it",
     {},
     {Op(FileOp::kCreate, "f", 0), Op(FileOp::kWrite, "f", 0, "abcd")},
     {"", "f=", "f=....", "f=ab"}},
    {"a new file forced, its folder not",
     {},
     {Op(FileOp::kCreate, "f", 0), Op(FileOp::kWrite, "f", 0, "abcd"), Op(FileOp::kSyncFile, "f", 0, "abcd")},
     {"", "f=abcd"}},
    {"bytes appended after a fsync",
     {},
     {Op(FileOp::kCreate, "f", 0), Op(FileOp::kSyncFile, "f", 0, "ab"), Op(FileOp::kSyncFolder, "", -1),
      Op(FileOp::kWrite, "f", 0, "abcd")},
     {"f=ab", "f=ab..", "f=abc"}},
    {"a file cut short after a fsync: its forced bytes, or those cut to the new size",
     {{"f", Bytes("abcd")}},
     {Op(FileOp::kWrite, "f", 0, "")},
     {"f=abcd", "f="}},
    {"renames after the folder's fsync are kept in order",
     {{"t", Bytes("old")}},
     {Op(FileOp::kCreate, "t.tmp", 1), Op(FileOp::kSyncFile, "t.tmp", 1, "new"), Op(FileOp::kSyncFolder, "", -1),
      Rename("t", "t.bak", 0), Rename("t.tmp", "t", 1)},
     {"t=old t.tmp=new", "t.bak=old t.tmp=new", "t=new t.bak=old"}},
    {"each folder keeps a prefix of its own",
     {{"a", Bytes("a")}, {"d/b", Bytes("b")}},
     {Op(FileOp::kUnlink, "a", -1), Op(FileOp::kUnlink, "d/b", -1)},
     {"a=a d/b=b", "d/b=b", "a=a", ""}},
    {"a rename between folders: in both or in neither",
     {{"d/x", Bytes("x")}},
     {Rename("d/x", "b", 0)},
     {"d/x=x", "b=x"}},
    {"a rename between folders forced with one folder forces the other's changes before it",
     {{"d/x", Bytes("x")}},
     {Op(FileOp::kCreate, "a", 1), Rename("d/x", "b", 0), Op(FileOp::kCreate, "c", 2),
      Op(FileOp::kSyncFolder, "d", -1)},
     {"a= b=x", "a= b=x c="}},
    {"a second name shares the file",
     {{"a", Bytes("1")}},
     {Op(FileOp::kLink, "a", 0, std::string(), "b"), Op(FileOp::kSyncFolder, "", -1), Op(FileOp::kWrite, "a", 0, "2")},
     {"a=1 b=@a"}},
};

TEST(PowerCutStatesTest, EveryStateOfACut) {
  for (const ModelCase& row : kCases) {
    FileLog log;
    log.start = row.start;
    log.folders = {"", "d"};
    log.ops = row.ops;
    std::set<std::string> states;
    // Only the cut after the last operation is tried, so an earlier cut needs a row of its own
    // with a shorter log.
    ForEachCutState(log, log.ops.size(), [&](const CutState& state) { states.insert(Render(state)); });
    EXPECT_EQ(states, row.states) << row.label;
  }
}

// A state with nothing lost holds what was written last, and is made as a
// folder with its links.
TEST(PowerCutStatesTest, NothingLostAndMadeInAFolder) {
  FileLog log;
  log.start = {{"a", Bytes("1")}};
  log.folders = {"", "d"};
  log.ops = {Op(FileOp::kLink, "a", 0, std::string(), "d/b"), Op(FileOp::kCreate, "c", 1),
             Op(FileOp::kWrite, "c", 1, "new")};
  const CutState state = StateWithNothingLost(log, log.ops.size());
  EXPECT_EQ(Render(state), "a=1 c=new d/b=@a");
  // One operation done is the link alone, so "c" does not exist yet.
  EXPECT_EQ(Render(StateWithNothingLost(log, 1)), "a=1 d/b=@a");
  ScratchDir dir;
  ASSERT_TRUE(MakeStateFolder(log, state, dir.File("made")));
  EXPECT_EQ(SnapshotFolder(dir.File("made")), StateFiles(state));
  // The snapshot compares names and bytes, which a plain copy would also satisfy; this checks that
  // both names are one file.
  EXPECT_TRUE(std::filesystem::equivalent(dir.File("made/a"), dir.File("made/d/b")));
}

}  // namespace
