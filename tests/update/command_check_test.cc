// The search for two names of one file on the disk that the names' rule tells
// apart (a short 8.3 name on Windows), on identities made up for the test:
// the disk's side is Windows' own and is tried under Wine.
#include "update/command_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Named {
  uint64_t volume;
  uint64_t index;
  const char* key;
  int32_t position;
};

TEST(CommandCheckTest, TheFirstSecondNameOfAFileInThePlansOrderIsFound) {
  struct Case {
    const char* what;
    std::vector<Named> names;
    int32_t second;   // its position, -1 for none
    int32_t earlier;  // the earlier name's position
  } cases[] = {
      {"no file under two names", {{1, 1, "A.TXT", 0}, {1, 2, "A.BAK", 1}, {1, 3, "B.TXT", 2}}, -1, -1},
      {"one name given twice", {{1, 1, "A.TXT", 0}, {1, 2, "A.BAK", 1}, {1, 1, "A.TXT", 2}}, -1, -1},
      {"a backup that is its target's short name", {{1, 7, "LONGFILENAME.TXT", 0}, {1, 7, "LONG~LMQ.TXT", 1}}, 1, 0},
      {"a later target that is an earlier one's short name",
       {{1, 5, "B.BIN", 3}, {1, 9, "LONG~LMQ.TXT", 4}, {1, 9, "LONGFILENAME.TXT", 0}},
       4,
       0},
      {"the earliest of two clashes, given out of order",
       {{1, 1, "K4", 7}, {1, 2, "K1", 6}, {1, 1, "K3", 2}, {1, 2, "K2", 9}},
       7,
       2},
      {"the same name again before another", {{1, 3, "A.TXT", 3}, {1, 3, "B~1.TXT", 5}, {1, 3, "A.TXT", 0}}, 5, 0},
      {"one index on two volumes", {{1, 4, "A.TXT", 0}, {2, 4, "B.TXT", 2}}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NamedFile> files;
    for (const Named& name : c.names) {
      NamedFile file;
      file.identity.volume = name.volume;
      file.identity.index = name.index;
      file.key = name.key;
      file.position = name.position;
      files.push_back(file);
    }
    int32_t earlier = -1;
    const int32_t second = FindSecondNameOfFile(files.data(), static_cast<int32_t>(files.size()), &earlier);
    EXPECT_EQ(second < 0 ? -1 : files[second].position, c.second);
    EXPECT_EQ(second < 0 ? -1 : files[earlier].position, c.earlier);
  }
}

}  // namespace
