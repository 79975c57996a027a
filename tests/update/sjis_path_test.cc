#include "update/sjis_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "update/file_system.h"
#include "update/name_rules.h"

namespace {

// "ソ" in Shift-JIS is 83 5C: its second byte is the byte of "\".
const std::string kSo = "\x83\x5C";

TEST(SjisPathTest, BackslashSearchSkipsSecondBytes) {
  struct Case {
    std::string path;
    int lastBackslash;  // -1: none
    bool endsWithBackslash;
  } cases[] = {
      {"C:\\Game", 2, false},   {"C:\\Game\\", 7, true},
      {"C:\\" + kSo, 2, false}, {"C:\\" + kSo + "\\", 5, true},
      {kSo + "ft", -1, false},  {"", -1, false},
      {"\\", 0, true},          {"a\x83", -1, false},  // a lead byte at the very end stands alone
  };
  for (const Case& c : cases) {
    const char* found = FindLastBackslash(c.path.c_str());
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.path.c_str()), c.lastBackslash) << c.path;
    EXPECT_EQ(EndsWithBackslash(c.path.c_str()), c.endsWithBackslash) << c.path;
  }
}

TEST(SjisPathTest, SafeNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"book.bin", true},
      {"data\\book.bin", true},
      {"data/book.bin", true},
      {"..book", true},
      {"a..\\b", true},
      {kSo + "..", true},  // one component: the 5C belongs to the character
      {"data\\" + kSo + "\\x", true},
      {"", false},
      {"\\Windows\\evil.dll", false},
      {"/etc/passwd", false},
      {"C:evil", false},
      {"book.bin:stream", false},
      {"..", false},
      {"..\\evil", false},
      {"../evil", false},
      {"data\\..\\..\\evil", false},
      {"data/..", false},
      {kSo + "\\..\\..\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeRelativeName(c.name.c_str()), c.safe) << c.name;
}

// Windows' own rules for names, on every system: device names in any part,
// whatever follows their first ".", and the characters Windows refuses; the
// second byte of a double-byte character is none of them.
TEST(SjisPathTest, WindowsNameRules) {
  struct Case {
    std::string name;
    NameVerdict verdict;
  } cases[] = {
      {"con", kNameDevice},
      {"CON.txt", kNameDevice},
      {"Aux.tar.gz", kNameDevice},
      {"nul .txt", kNameDevice},
      {"data\\prn\\book.bin", kNameDevice},
      {"com1.bin", kNameDevice},
      {"LPT9", kNameDevice},
      {"data/COM5/x", kNameDevice},
      // The console's buffers, as the other devices: any case, with or
      // without what follows a ".".
      {"CONIN$", kNameDevice},
      {"conout$", kNameDevice},
      {"Conin$.txt", kNameDevice},
      {"data\\CONOUT$ .log", kNameDevice},
      {"conin$\\x.bin", kNameDevice},
      {"conin.txt", kNameUsable},
      {"conout$$", kNameUsable},
      {"xconin$", kNameUsable},
      {"console.txt", kNameUsable},
      {"com10.bin", kNameUsable},
      {"com0", kNameUsable},
      {"lpt", kNameUsable},
      {"nul_.txt", kNameUsable},
      {"my.con", kNameUsable},
      {"a<b.txt", kNameForbiddenCharacter},
      {"a>b.txt", kNameForbiddenCharacter},
      {"a\"b.txt", kNameForbiddenCharacter},
      {"a|b.txt", kNameForbiddenCharacter},
      {"a?b.txt", kNameForbiddenCharacter},
      {"a*b.txt", kNameForbiddenCharacter},
      {"a\tb.txt", kNameForbiddenCharacter},
      {"a\x1f"
       "b.txt",
       kNameForbiddenCharacter},
      {"da*ta\\book.bin", kNameForbiddenCharacter},
      // "ポ" is 83 7C: its second byte is the byte of "|".
      {"\x83\x7C.txt", kNameUsable},
      {"data\\\x83\x7C\\book.bin", kNameUsable},
      {kSo + ".txt", kNameUsable},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeCommandName(c.name.c_str()), c.verdict) << c.name;
}

// The same-file key: two names have one key exactly when they name one file.
TEST(SjisPathTest, SameFileKeyFollowsTheSameFileRule) {
  const std::string names[] = {"data\\book.bin", "data/book.bin", ".\\DATA\\\\book.BIN", "data\\book.bim",
                               "\x83\x61.bin",   "\x83\x41.bin",  kSo + "\\x",           "./" + kSo + "/X"};
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      std::string aKey(a.size() + 1, '\0'), bKey(b.size() + 1, '\0');
      MakeSameFileKey(a.c_str(), &aKey[0]);
      MakeSameFileKey(b.c_str(), &bKey[0]);
      EXPECT_EQ(strcmp(aKey.c_str(), bKey.c_str()) == 0, IsSameCommandFile(a.c_str(), b.c_str())) << a << " " << b;
    }
  }
  char key[32];
  MakeSameFileKey(".\\data//./book.bin", key);
  EXPECT_STREQ(key, "DATA\\BOOK.BIN");
}

// A name journaled for an undo takes the spelling that the folder gives its
// last part, where the two differ in letters' case only: the folder part, and
// any other name of the file, stay as the package gives them.
TEST(SjisPathTest, TheLastPartTakesTheFoldersCaseAndNothingElse) {
  struct Case {
    std::string name;
    const char* onDisk;
    std::string spelled;
  } cases[] = {
      {"readme.txt", "README.TXT", "README.TXT"},
      {"Data\\readme.txt", "README.TXT", "Data\\README.TXT"},
      {"data/sub\\Readme.txt", "readme.TXT", "data/sub\\readme.TXT"},
      {kSo + "\\a.txt", "A.TXT", kSo + "\\A.TXT"},  // the 5C of "ソ" separates nothing
      {kSo + "a.txt", "\x83\\A.TXT", kSo + "A.TXT"},
      {"readme.txt", "LONG~LMQ.TXT", "readme.txt"},  // another name of the file
      {"LONG~LMQ.TXT", "LongFileName.txt", "LONG~LMQ.TXT"},
      {"\x83\x61.txt", "\x83\x41.txt", "\x83\x61.txt"},  // "ャ" is no "ア" in capitals
      {"readme.txt", "readme.txt.bak", "readme.txt"},
      {"readme.txt", nullptr, "readme.txt"},
  };
  for (const Case& c : cases) {
    std::string spelled(c.name.size() + 1, '\0');
    SpellLastPartAs(c.name.c_str(), c.onDisk, &spelled[0]);
    EXPECT_EQ(std::string(spelled.c_str()), c.spelled) << c.name;
  }
  const std::string path = "C:\\a/" + kSo + "b";
  EXPECT_EQ(FindLastSeparator(path.c_str()), path.c_str() + 4);
  EXPECT_EQ(FindLastSeparator(kSo.c_str()), nullptr);
}

// A part's length is counted as the disk counts it: on POSIX systems in bytes
// of UTF-8, where a half-width katakana (one byte in Shift-JIS) takes three
// and a double-byte character up to three. The last part keeps room for the
// engine's longest suffix (17 bytes: "." + 10 digits + ".kvold").
TEST(SjisPathTest, NameLengthsCountTheBytesOnTheDisk) {
  const std::string katakana = "\xB1";   // "ｱ": 1 byte, 3 in UTF-8
  const std::string kanji = "\x92\xE8";  // "定": 2 bytes, 3 in UTF-8
  const auto times = [](const std::string& character, int count) {
    std::string name;
    for (int i = 0; i < count; ++i) name += character;
    return name;
  };
  struct Case {
    std::string name;
    NameVerdict verdict;
  } cases[] = {
      {times(katakana, 200), kNameTooLong},            // 200 bytes in Shift-JIS, 600 on the disk
      {times(katakana, 79), kNameUsable},              // 237 + 17 = 254
      {times(katakana, 80), kNameTooLong},             // 240 + 17 = 257
      {times(katakana, 85) + "\\a.txt", kNameUsable},  // a folder's part: 255
      {times(katakana, 86) + "\\a.txt", kNameTooLong},
      {times(kanji, 79), kNameUsable},  // 158 bytes, 237 on the disk
      {times(kanji, 80), kNameTooLong},
      {std::string(238, 'a'), kNameUsable},  // ASCII: one byte everywhere
      {std::string(239, 'a'), kNameTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeCommandName(c.name.c_str()), c.verdict) << c.name.size();
}

TEST(SjisPathTest, JoinInstallPath) {
  struct Case {
    const char* dir;
    std::string name;
    std::string path;
  } cases[] = {
      {"/games/korvane", "book.bin", "/games/korvane/book.bin"},
      {"/games/korvane/", "book.bin", "/games/korvane/book.bin"},
      {nullptr, "book.bin", "book.bin"},
      {"", "book.bin", "book.bin"},
      {"/games", "data\\book.bin", "/games/data/book.bin"},
      {"/games", kSo + "\\x", "/games/" + kSo + "/x"},
      // A "\" is a character of a POSIX folder's name, no separator: the
      // folder "inst\" is not "inst".
      {"inst\\", "a.txt", "inst\\/a.txt"},
      {"/games/a\\b", "x\\y", "/games/a\\b/x/y"},
  };
  for (const Case& c : cases) {
    HeapText path = JoinInstallPath(c.dir, c.name.c_str());
    ASSERT_TRUE(path);
    EXPECT_EQ(std::string(path.get()), c.path) << c.name;
  }
  // A folder whose name ends in a double-byte character with a 5C second
  // byte still gets its separator.
  const std::string dir = "/games/" + kSo;
  EXPECT_EQ(std::string(JoinInstallPath(dir.c_str(), "a").get()), dir + "/a");
}

// One rule for "the same file": the folded forms are equal exactly when the
// names are the same file.
TEST(SjisPathTest, SameFileNameFoldsOnlyLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"book.bin", "BOOK.BIN", true},
      {"book.bin", "book.bim", false},
      {"book.bin", "book.bin2", false},
      {"", "", true},
      // "\x83\x61" and "\x83\x41" are two different katakana: the second byte
      // is no letter.
      {"\x83\x61.bin", "\x83\x41.bin", false},
      {"\x83\x61.bin", "\x83\x61.BIN", true},
      // A lead byte as the last byte stands alone.
      {"a\x83", "A\x83", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFoldedName(c.a, c.b), c.same) << c.a << " " << c.b;
    std::string a(strlen(c.a), '\0'), b(strlen(c.b), '\0');
    FoldFileName(c.a, &a[0]);
    FoldFileName(c.b, &b[0]);
    EXPECT_EQ(a == b, c.same) << c.a << " " << c.b;
  }
  char folded[16];
  FoldFileName("b\x83\x61k.bin", folded);
  EXPECT_STREQ(folded, "B\x83\x61K.BIN");
}

}  // namespace
