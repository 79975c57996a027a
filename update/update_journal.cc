#include "update/update_journal.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

#include "stream/le_bytes.h"

namespace {

bool IsAllZero(const uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

uint32_t Crc(const uint8_t* data, uint32_t size) {
  return static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), data, size));
}

// Makes room for `more` bytes at the end.
bool Reserve(JournalBytes* journal, uint32_t more) {
  if (journal->capacity - journal->size >= more) return true;
  uint32_t capacity = journal->capacity < 256 ? 256 : journal->capacity;
  while (capacity - journal->size < more) {
    if (capacity > UINT32_MAX / 2) return false;
    capacity *= 2;
  }
  void* grown = realloc(journal->data.get(), capacity);
  if (grown == nullptr) return false;
  journal->data.release();
  journal->data.reset(static_cast<uint8_t*>(grown));
  journal->capacity = capacity;
  return true;
}

// Appends `size` bytes from `record` and their CRC-32.
int32_t AppendRecord(JournalBytes* journal, const uint8_t* record, uint32_t size) {
  if (!Reserve(journal, size + 4)) return -1;
  uint8_t* end = journal->data.get() + journal->size;
  memcpy(end, record, size);
  StoreLe32(end + size, Crc(record, size));
  journal->size += size + 4;
  return 0;
}

// A name field at `p` of the bytes up to `end`: its length byte, then that
// many bytes ending in NUL, of a usable name. The byte after it, or null.
const uint8_t* SkipName(const uint8_t* p, const uint8_t* end, bool* usable) {
  if (p >= end) return nullptr;
  const uint32_t length = *p++;
  if (length < 1 || static_cast<size_t>(end - p) < length) return nullptr;
  if (p[length - 1] != 0 || memchr(p, 0, length - 1) != nullptr) {
    *usable = false;
  } else {
    // The rule of the engine that wrote the journal, which later engines
    // only made stricter: inside the folder, none of the engine's own names.
    const char* name = reinterpret_cast<const char*>(p);
    if (!IsSafeRelativeName(name) || HasReservedSuffix(name)) *usable = false;
  }
  return p + length;
}

// Walks the records of a journal, noting the offsets of its undo records in
// `list` (when not null) and their number in `*found`.
JournalCondition WalkJournal(const uint8_t* data, uint32_t size, uint32_t* list, uint32_t* found) {
  *found = 0;
  // Bytes that a power cut kept from the disk may read as zeros, and a
  // magic may be cut short: neither holds a record.
  const uint32_t magicSize = size < sizeof kJournalMagic ? size : sizeof kJournalMagic;
  if (memcmp(data, kJournalMagic, magicSize) != 0) return IsAllZero(data, size) ? kJournalEmpty : kJournalDamaged;
  if (size < sizeof kJournalMagic) return kJournalEmpty;
  const uint8_t* const end = data + size;
  const uint8_t* p = data + sizeof kJournalMagic;
  while (p < end) {
    const uint8_t* record = p;
    bool usable = true;
    if (*p == kUndoTag) {
      p = end - p < static_cast<ptrdiff_t>(kUndoNamesOffset) ? nullptr : SkipName(p + kUndoNamesOffset, end, &usable);
      if (p != nullptr) p = SkipName(p, end, &usable);
    } else if (*p == kCommitTag) {
      p = p + 1;
    } else {
      break;
    }
    if (p == nullptr || end - p < static_cast<ptrdiff_t>(kRecordCrcSize) ||
        LoadLe32(p) != Crc(record, static_cast<uint32_t>(p - record))) {
      break;
    }
    p += kRecordCrcSize;
    // A record that passed its CRC was written whole by the engine: a name
    // that is not the engine's to touch means that the file is no journal.
    if (!usable) return kJournalDamaged;
    if (*record == kCommitTag) return kJournalCommitted;
    if (list != nullptr) list[*found] = static_cast<uint32_t>(record - data);
    ++*found;
  }
  return *found > 0 ? kJournalOpen : kJournalEmpty;
}

}  // namespace

int32_t AppendJournalMagic(JournalBytes* journal) {
  if (!Reserve(journal, sizeof kJournalMagic)) return -1;
  memcpy(journal->data.get() + journal->size, kJournalMagic, sizeof kJournalMagic);
  journal->size += sizeof kJournalMagic;
  return 0;
}

int32_t AppendUndoRecord(JournalBytes* journal, const JournalRecord& record) {
  const size_t backupLength = strnlen(record.backupName, kNameFieldSize) + 1;
  const size_t targetLength = strnlen(record.targetName, kNameFieldSize) + 1;
  if (backupLength > kNameFieldSize - 1 || targetLength > kNameFieldSize - 1) return -1;
  uint8_t bytes[kUndoNamesOffset + 2 * kNameFieldSize];
  bytes[0] = kUndoTag;
  StoreLe32(bytes + kUndoIndexOffset, static_cast<uint32_t>(record.commandIndex));
  bytes[kUndoFilesOffset] = record.state;
  uint8_t* p = bytes + kUndoNamesOffset;
  *p++ = static_cast<uint8_t>(backupLength);
  memcpy(p, record.backupName, backupLength);
  p += backupLength;
  *p++ = static_cast<uint8_t>(targetLength);
  memcpy(p, record.targetName, targetLength);
  p += targetLength;
  return AppendRecord(journal, bytes, static_cast<uint32_t>(p - bytes));
}

int32_t AppendCommitRecord(JournalBytes* journal) { return AppendRecord(journal, &kCommitTag, 1); }

JournalCondition ReadJournal(const uint8_t* data, uint32_t size, uint32_t** offsets, uint32_t* count) {
  if (offsets != nullptr) *offsets = nullptr;
  if (count != nullptr) *count = 0;
  uint32_t records = 0;
  const JournalCondition condition = WalkJournal(data, size, nullptr, &records);
  if (condition < 0 || offsets == nullptr) {
    if (count != nullptr && condition >= 0) *count = records;
    return condition;
  }
  uint32_t* list = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (records ? records : 1)));
  if (list == nullptr) return kJournalOutOfMemory;
  WalkJournal(data, size, list, &records);
  *offsets = list;
  if (count != nullptr) *count = records;
  return condition;
}

void DecodeUndoRecord(const uint8_t* data, uint32_t offset, JournalRecord* record) {
  const uint8_t* undo = data + offset;
  record->commandIndex = static_cast<int32_t>(LoadLe32(undo + kUndoIndexOffset));
  record->state = undo[kUndoFilesOffset];
  const uint8_t* p = undo + kUndoNamesOffset;
  memcpy(record->backupName, p + 1, *p);
  p += 1 + *p;
  memcpy(record->targetName, p + 1, *p);
}
