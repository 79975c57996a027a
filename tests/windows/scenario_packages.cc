// Writes the packages of the Wine scenarios that no installation pair gives:
// names that the engine must refuse, a name long enough to meet MAX_PATH in
// a deep folder, and a long package whose last command is a small file.
//
//   korvane_scenario_packages DIR LARGE_PACKAGE
//
// writes into DIR:
//   names_a.dat ... names_e.dat  a new file (added.txt), then a command
//                                with a name that ends in a dot or a space,
//                                which Windows would strip: the last part
//                                (readme.txt.), the engine's temporary name
//                                (book.bin.kvtmp.), the journal's name with a
//                                space, a folder part ("data \div.bin"), a
//                                backup that would be its target
//   long_name.dat                readme.txt, then the file named in
//                                long_name.txt (kLongName)
//   large_then_raw.dat           LARGE_PACKAGE's commands, then readme.txt
//   raw_then_large.dat           readme.txt, then LARGE_PACKAGE's commands
//   readme_old.txt               readme.txt as large_then_raw.dat finds it
//   japanese_names.dat           new contents for 読んでね.txt and
//                                ソフト表\定跡.txt (Shift-JIS names, second
//                                bytes 0x5C among them), kept aside as
//                                読んでね.bak and ソフト表\定跡.bak
#include <cstdio>
#include <string>
#include <vector>

#include "stream/heap_block.h"
#include "tools/file_io.h"
#include "tools/package_writer.h"
#include "update/update_package.h"

namespace {

// 40 bytes: with the installation folder 216 characters deep, the target
// takes 257 characters (under MAX_PATH) and its temporary name 263.
const char kLongName[] = "a_file_name_that_meets_MAX_PATH_0040.txt";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (WriteFileMakingFolders(path, bytes)) return true;
  fprintf(stderr, "korvane_scenario_packages: %s cannot be written\n", path.c_str());
  return false;
}

bool PutPackage(const std::string& path, const ScriptWriter& script) { return Put(path, PackageBytes(script.bytes())); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: korvane_scenario_packages DIR LARGE_PACKAGE\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  const struct {
    const char* file;
    const char* backup;
    const char* target;
  } names[] = {
      {"names_a.dat", "readme.bak", "readme.txt."},
      {"names_b.dat", "book.bak", "book.bin.kvtmp."},
      {"names_c.dat", "journal.bak", "korvane-update.kvjournal "},
      {"names_d.dat", "data\\div.bak", "data \\div.bin"},
      {"names_e.dat", "readme.txt.", "readme.txt"},
  };
  for (const auto& name : names) {
    ScriptWriter script;
    script.RawFile("added.bak", "added.txt", Bytes("a file the refused package would add\r\n"));
    script.RawFile(name.backup, name.target, Bytes("never written\r\n"));
    if (!PutPackage(dir + name.file, script)) return 1;
  }

  ScriptWriter longName;
  longName.RawFile("readme.bak", "readme.txt", Bytes("readme.txt, as the refused package would write it\r\n"));
  longName.RawFile("long.bak", kLongName, Bytes("never written\r\n"));
  if (!PutPackage(dir + "long_name.dat", longName) || !Put(dir + "long_name.txt", Bytes(kLongName))) return 1;

  // Shift-JIS, written as bytes (this file is compiled as UTF-8): ソフト表 is
  // 83 5C 83 74 83 67 95 5C, 定跡 92 E8 90 D5, 読んでね 93 C7 82 F1 82 C5 82 CB.
  const std::string folder = "\x83\x5C\x83\x74\x83\x67\x95\x5C\\", book = "\x92\xE8\x90\xD5",
                    readme = "\x93\xC7\x82\xF1\x82\xC5\x82\xCB";
  ScriptWriter japanese;
  japanese.RawFile(folder + book + ".bak", folder + book + ".txt", Bytes("the new book of a Japanese folder\r\n"));
  japanese.RawFile(readme + ".bak", readme + ".txt", Bytes("the new readme of a Japanese folder\r\n"));
  if (!PutPackage(dir + "japanese_names.dat", japanese)) return 1;

  HeapBlock script;
  uint32_t size = 0;
  if (ReadUpdatePackage(argv[2], &script, &size, nullptr) != kUpdateOk) {
    fprintf(stderr, "korvane_scenario_packages: %s is no package\n", argv[2]);
    return 1;
  }
  ScriptWriter last;
  last.RawFile("readme.bak", "readme.txt", Bytes("readme.txt after the long update\r\n"));
  std::vector<uint8_t> joined(script.get(), script.get() + size);
  joined.insert(joined.end(), last.bytes().begin(), last.bytes().end());
  ScriptWriter first;
  first.RawFile("readme.bak", "readme.txt", Bytes("readme.txt before the long update fails\r\n"));
  std::vector<uint8_t> rawFirst = first.bytes();
  rawFirst.insert(rawFirst.end(), script.get(), script.get() + size);
  if (!Put(dir + "large_then_raw.dat", PackageBytes(joined)) ||
      !Put(dir + "raw_then_large.dat", PackageBytes(rawFirst)) ||
      !Put(dir + "readme_old.txt", Bytes("readme.txt before the long update\r\n"))) {
    return 1;
  }
  return 0;
}
