// Writes the journal that a run killed after its first changes leaves: the
// magic and one undo record with the names and state given, for Wine tests
// of what the next run settles.
//
//   korvane_journal_file OUT INDEX STATE BACKUP TARGET
//
// STATE is the record's FilesBefore bits (1: the target existed, 2: the
// backup existed); names are bytes as given ("\" between folders).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/file_io.h"
#include "update/update_journal.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: korvane_journal_file OUT INDEX STATE BACKUP TARGET\n");
    return 2;
  }
  JournalRecord record;
  record.commandIndex = atoi(argv[2]);
  record.state = static_cast<uint8_t>(atoi(argv[3]));
  if (strlen(argv[4]) >= sizeof record.backupName || strlen(argv[5]) >= sizeof record.targetName) {
    fprintf(stderr, "korvane_journal_file: a name is too long for its field\n");
    return 2;
  }
  strcpy(record.backupName, argv[4]);
  strcpy(record.targetName, argv[5]);
  JournalBytes journal;
  if (AppendJournalMagic(&journal) != 0 || AppendUndoRecord(&journal, record) != 0) {
    fprintf(stderr, "korvane_journal_file: the record does not fit\n");
    return 1;
  }
  const uint8_t* bytes = journal.data.get();
  if (!WriteFileMakingFolders(argv[1], std::vector<uint8_t>(bytes, bytes + journal.size))) {
    fprintf(stderr, "korvane_journal_file: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
