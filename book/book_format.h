// Constants of the book formats, named once, a section per format. The
// layouts are drawn in docs/formats.md, under the heading each section names.
#pragma once

#include <cstdint>

// "Book image": record sizes and the limits that their field widths impose.
constexpr uint32_t kImageHeaderSize = 12;
constexpr uint32_t kImageBucketRecordSize = 6;
constexpr uint32_t kImageNodeRecordSize = 13;
constexpr uint32_t kImageEntryRecordSize = 8;
constexpr int32_t kMaxNodesPerBucket = 65535;
constexpr int32_t kMaxEntriesPerNode = 255;

// "Book block": the sizes in front of the zlib data.
constexpr uint32_t kBlockHeaderSize = 8;
// zlib cannot inflate to more than about 1032 bytes per input byte; a raw size
// beyond this for its compressed size can only come from a damaged header.
constexpr uint64_t kMaxInflateRatio = 1040;
// Streams and offsets are signed 32-bit; no block or package holds 2 GiB or more.
constexpr uint32_t kMaxRawSize = 0x7FFFFFFFu;

// "Patch record list": a record's key (two u32) and entry count (u8) come
// before its entries; a low word below 64 or equal to 0xFFFFFFFF ends a list.
constexpr uint32_t kPatchRecordHeadSize = 9;
constexpr uint32_t kFirstRecordLowWord = 64;
constexpr uint32_t kEndOfDataWord = 0xFFFFFFFFu;
// An entry whose word has all high 16 bits set and whose value is 0xFFFFFFFF
// deletes the identity in its low 16 bits.
constexpr uint32_t kDeletionWordMask = 0xFFFF0000u;
constexpr uint32_t kDeletionValue = 0xFFFFFFFFu;

inline bool IsListTerminator(uint32_t lowWord) { return lowWord < kFirstRecordLowWord || lowWord == kEndOfDataWord; }

// "Single book file" and "Divided book file".
constexpr char kSingleBookMagic[8] = {'J', 'o', 'S', 'e', 'K', 'i', '5', '\0'};
constexpr char kDividedBookMagic[8] = {'J', 'S', 'K', 'D', 'I', 'V', '1', '\0'};
constexpr int kSectionCount = 64;
constexpr uint32_t kSectionTableOffset = 8;
constexpr uint32_t kFirstSectionOffset = kSectionTableOffset + 4 * kSectionCount;  // 264
