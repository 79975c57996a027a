/*
 * Decodes patch records from a script, one per call, and applies their entries to a book table one
 * at a time under the record's key.
 */
#include "book/patch_record.h"

#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

PatchRecordResult ReadPatchRecord(ByteStream* script, PatchRecord* record) {
  const uint32_t low = static_cast<uint32_t>(script->ReadU32());
  // The terminator is tested on the key's low half alone, so at the end of a list the script
  // stands right behind that word.
  if (IsListTerminator(low)) return kPatchListEnd;
  record->key = BookKey{low, static_cast<uint32_t>(script->ReadU32())};
  const int32_t count = script->ReadU8();  // -1 at the end: no entries
  record->entryCount = count < 0 ? 0 : count;
  uint8_t raw[kMaxEntriesPerNode * kImageEntryRecordSize];
  const int32_t size = record->entryCount * static_cast<int32_t>(kImageEntryRecordSize);
  const int32_t got = script->Read(raw, size);
  // Rounds down to whole entries: if three are announced and bytes for two and a half arrive,
  // entryCount becomes 2 and the result is kPatchRecordCut.
  const int32_t whole = (got < 0 ? 0 : got) / static_cast<int32_t>(kImageEntryRecordSize);
  for (int32_t i = 0; i < whole; ++i) {
    record->entries[i] =
        BookEntry{LoadLe32(raw + i * kImageEntryRecordSize), LoadLe32(raw + i * kImageEntryRecordSize + 4)};
  }
  if (whole < record->entryCount) {
    record->entryCount = whole;
    return kPatchRecordCut;
  }
  return kPatchRecordRead;
}

BookResult ApplyPatchEntry(BookTable* table, const BookKey& key, const BookEntry& entry) {
  if (IsDeletionEntry(entry)) {
    table->Remove(key, entry);
    return kBookOk;
  }
  return table->Insert(key, entry) == kInsertFailed ? kBookOutOfMemory : kBookOk;
}
