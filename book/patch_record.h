// Patch record lists: the one reader of their records, for the block patcher
// and for the tools that walk a script without running it. The list, its
// terminator and what each entry does are drawn once, in docs/formats.md
// ("Patch record list"); its constants are in book_format.h.
#pragma once

#include <cstdint>

#include "book/book_format.h"
#include "book/book_table.h"

class ByteStream;

struct PatchRecord {
  BookKey key = {0, 0};
  int32_t entryCount = 0;  // 0 to 255; the end of the data where the count is due reads as 0
  BookEntry entries[kMaxEntriesPerNode];
};

enum PatchRecordResult : int32_t {
  kPatchRecordRead = 1,
  kPatchListEnd = 0,     // the terminator, now read, ends the list
  kPatchRecordCut = -1,  // an entry is cut short by the end of the script
};

// Reads the next record of the list that `script` stands at; the end of the
// script reads as the terminator, or cuts the record short. Never reads
// beyond the script.
PatchRecordResult ReadPatchRecord(ByteStream* script, PatchRecord* record);

// An entry that deletes the identity in its low 16 bits instead of being
// inserted, and the deletion entry for `identity`.
inline bool IsDeletionEntry(const BookEntry& entry) {
  return (entry.word & kDeletionWordMask) == kDeletionWordMask && entry.value == kDeletionValue;
}
inline BookEntry DeletionEntry(uint16_t identity) { return BookEntry{kDeletionWordMask | identity, kDeletionValue}; }

// Applies one entry of a record for `key` to `table`: a deletion entry
// removes its identity, any other is inserted. kBookOk or kBookOutOfMemory.
BookResult ApplyPatchEntry(BookTable* table, const BookKey& key, const BookEntry& entry);
