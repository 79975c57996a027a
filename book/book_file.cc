#include "book/book_file.h"

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"

int32_t PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kSingleBookMagic, sizeof kSingleBookMagic) != sizeof kSingleBookMagic) return kBookWriteFailed;
  const int32_t written = PatchBookBlock(script, source, target);
  return written < 0 ? written : kBookOk;
}

int32_t PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
                         SectionHook onSection, void* context) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kDividedBookMagic, sizeof kDividedBookMagic) != sizeof kDividedBookMagic) return kBookWriteFailed;
  uint32_t oldOffsets[kSectionCount];
  for (int i = 0; i < kSectionCount; ++i) {
    oldOffsets[i] = static_cast<uint32_t>(source->ReadU32());
    target->WriteU32(0);  // placeholder, filled in at the end
  }
  // Section 0 inside the magic or the table would overwrite them.
  if (oldOffsets[0] < kFirstSectionOffset) return kBookBadSectionTable;
  script->ReadU32();  // the leading value carries nothing

  // The new sections always start right behind the table, so that the table
  // at offset 8 describes the file whatever gap the old file had there.
  uint32_t newOffsets[kSectionCount];
  uint32_t offset = kFirstSectionOffset;
  for (int i = 0; i < kSectionCount; ++i) {
    newOffsets[i] = offset;
    if (oldOffsets[i] > INT32_MAX || source->Seek(static_cast<int32_t>(oldOffsets[i]), 0) != 0) {
      if (failedSection != nullptr) *failedSection = i;
      return kBookBadBlockSizes;
    }
    const int32_t written = PatchBookBlock(script, source, target);
    if (written < 0) {
      if (failedSection != nullptr) *failedSection = i;
      return written;
    }
    const uint32_t padded = (static_cast<uint32_t>(written) + 3) & ~3u;
    for (uint32_t pad = static_cast<uint32_t>(written); pad < padded; ++pad) target->WriteU8(0);
    if (padded > INT32_MAX - offset) {
      if (failedSection != nullptr) *failedSection = i;
      return kBookTooLarge;
    }
    offset += padded;
    if (onSection != nullptr) onSection(context, i);
  }
  if (target->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return kBookWriteFailed;
  for (uint32_t entry : newOffsets) target->WriteU32(static_cast<int32_t>(entry));
  return kBookOk;
}
