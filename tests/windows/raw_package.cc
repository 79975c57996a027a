// Writes a package of raw file commands with the names and contents given on
// the command line, for Wine tests whose names are known only at test time
// (the short name that Wine makes for a long one).
//
//   korvane_raw_package OUT [--cut-last] BACKUP TARGET CONTENT [BACKUP TARGET CONTENT]...
//
// Names are bytes as given ("\" between folders). With --cut-last the script
// ends one byte inside the last command's content: damaged data that the run
// meets at that command, after the commands before it have changed the
// folder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/file_io.h"
#include "tools/package_writer.h"

int main(int argc, char** argv) {
  const bool cutLast = argc > 2 && strcmp(argv[2], "--cut-last") == 0;
  const int first = cutLast ? 3 : 2;
  if (argc < first + 3 || (argc - first) % 3 != 0) {
    fprintf(stderr, "usage: korvane_raw_package OUT [--cut-last] BACKUP TARGET CONTENT [BACKUP TARGET CONTENT]...\n");
    return 2;
  }
  ScriptWriter script;
  for (int i = first; i < argc; i += 3) {
    const std::string content = argv[i + 2];
    script.RawFile(argv[i], argv[i + 1], std::vector<uint8_t>(content.begin(), content.end()));
  }
  std::vector<uint8_t> bytes = script.bytes();
  if (cutLast) {
    if (argv[argc - 1][0] == '\0') {
      fprintf(stderr, "korvane_raw_package: --cut-last needs a last content of a byte or more\n");
      return 2;
    }
    bytes.pop_back();
  }
  if (!WriteFileMakingFolders(argv[1], PackageBytes(bytes))) {
    fprintf(stderr, "korvane_raw_package: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
