// The update journal: what the engine keeps on disk while it applies a
// package, so that a run that fails, or is killed, can be undone.
//
// While a package is applied, the installation folder holds the journal file
// kJournalName, which this run holds exclusively (the folder's lock). Before a
// file command changes anything, it appends an undo record: the command's
// index, its backup and target names, and whether each of the two files
// existed. Besides the journal the run makes only two kinds of files, both
// beside a command's target: the new content while it is written (target +
// kTemporarySuffix) and, when the backup exists already so that the target is
// replaced, the previous target (target + "." + index + kKeptSuffix). After
// the last command a commit record is appended; then the kept targets are
// deleted and the journal with them. Names that end in any of these suffixes
// are refused in packages.
//
// The journal's layout is drawn in docs/formats.md ("Update journal"); its
// constants are below. A record cut short or with a wrong CRC ends the
// journal: it was being written when the run ended, before anything it
// describes was done.
#pragma once

#include <cstdint>

#include "stream/heap_block.h"
#include "update/file_system.h"
#include "update/name_rules.h"

constexpr uint8_t kJournalMagic[8] = {'K', 'V', 'J', 'R', 'N', 'L', '1', 0};

// Every record begins with its tag and ends with the CRC-32 (zlib's) of the
// bytes from the tag up to it, little-endian.
constexpr uint8_t kUndoTag = 'U';
constexpr uint8_t kCommitTag = 'C';
constexpr uint32_t kRecordCrcSize = 4;
// An undo record after its tag: the command's index (u32, little-endian),
// which of its files existed (u8, FilesBefore bits), then the backup's and the
// target's name fields: a length u8 (the NUL included), the name and its NUL.
constexpr uint32_t kUndoIndexOffset = 1;
constexpr uint32_t kUndoFilesOffset = 5;
constexpr uint32_t kUndoNamesOffset = 6;

// Which of a command's files existed before it changed anything.
enum FilesBefore : uint8_t {
  kTargetExisted = 1,
  kBackupExisted = 2,
};

struct JournalRecord {
  int32_t commandIndex = 0;
  uint8_t state = 0;  // FilesBefore bits
  char backupName[kNameFieldSize] = {};
  char targetName[kNameFieldSize] = {};
};

// A journal's bytes in memory, grown as records are appended.
struct JournalBytes {
  HeapBlock data;
  uint32_t size = 0;
  uint32_t capacity = 0;
};

// Appends the magic, an undo record or the commit record. 0, or -1 when memory
// runs out or a name does not fit its field (the journal is then unchanged).
int32_t AppendJournalMagic(JournalBytes* journal);
int32_t AppendUndoRecord(JournalBytes* journal, const JournalRecord& record);
int32_t AppendCommitRecord(JournalBytes* journal);

// What a journal's bytes say.
enum JournalCondition : int32_t {
  // No record: no bytes, only zero bytes (never written: a journal always
  // begins with its magic), a magic cut short, or the magic alone.
  kJournalEmpty = 0,
  kJournalOpen = 1,       // undo records and no commit: a run that must be undone
  kJournalCommitted = 2,  // a complete run whose kept targets may remain
  // Not a journal: other bytes than the magic, or a record that names a file
  // outside the folder or one of the engine's own.
  kJournalDamaged = -1,
  kJournalOutOfMemory = -2,
};

// Reads the journal in `data` (`size` bytes). Returns its condition and, when
// `offsets` is not null, sets `*offsets` to the offsets of its undo records in
// order (`*count` of them; the caller frees the array with free()).
JournalCondition ReadJournal(const uint8_t* data, uint32_t size, uint32_t** offsets, uint32_t* count);

// Decodes the undo record at `offset`, one that ReadJournal listed.
void DecodeUndoRecord(const uint8_t* data, uint32_t offset, JournalRecord* record);
