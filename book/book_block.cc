#include "book/book_block.h"

#include <utility>

#include "book/block_sink.h"
#include "book/book_format.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "book/image_source.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

BookResult ReadBlockSizes(ByteStream* source, uint32_t* compressedSize, uint32_t* rawSize) {
  const int64_t available = RemainingBytes(source);
  if (available < kBlockHeaderSize) return kBookBadBlockSizes;
  *compressedSize = static_cast<uint32_t>(source->ReadU32());
  *rawSize = static_cast<uint32_t>(source->ReadU32());
  if (*compressedSize > static_cast<uint64_t>(available) - kBlockHeaderSize) return kBookBadBlockSizes;
  if (*rawSize > uint64_t{*compressedSize} * kMaxInflateRatio + 64 || *rawSize > kMaxRawSize) {
    return kBookBadBlockSizes;
  }
  return kBookOk;
}

namespace {

// Loads the image of the block that `source` stands at and checks that the
// block's data ends properly behind it.
std::unique_ptr<BookTable> TakeBlockTable(ImageSource* source, BookResult* result) {
  std::unique_ptr<BookTable> table(TakeBookImage(source, result));
  if (!table) return nullptr;
  *result = source->Finish();
  if (*result != kBookOk) table.reset();
  return table;
}

// Begins `sink` for the table's image, hands the image to it and releases
// the table; nothing is written when the table is too large for an image.
BookResult PutTable(std::unique_ptr<BookTable> table, BlockSink* sink) {
  if (!table->FitsImage()) return kBookTooLarge;
  const BookResult begun = sink->Begin(static_cast<uint32_t>(table->ImageSize()));
  if (begun != kBookOk) return begun;
  table->PutBookImage(sink);
  table.reset();
  return kBookOk;
}

// Applies one patch record list from `script` to `table`, up to and including
// its terminator. kBookOk; kBookDamagedPatch when an entry is cut short by the
// end of the script; kBookOutOfMemory.
BookResult ApplyPatchRecords(ByteStream* script, BookTable* table) {
  PatchRecord record;
  for (;;) {
    const PatchRecordResult read = ReadPatchRecord(script, &record);
    if (read == kPatchListEnd) return kBookOk;
    if (read == kPatchRecordCut) return kBookDamagedPatch;
    for (int32_t i = 0; i < record.entryCount; ++i) {
      const BookResult applied = ApplyPatchEntry(table, record.key, record.entries[i]);
      if (applied != kBookOk) return applied;
    }
  }
}

// The work of patching one block between its old data and its new: loads the
// image, applies the patch record list, sorts, and hands the new image to
// `sink`, which the caller then finishes.
BookResult PatchBlockImage(ImageSource* image, ByteStream* script, BlockSink* sink) {
  BookResult loaded = kBookOk;
  std::unique_ptr<BookTable> table = TakeBlockTable(image, &loaded);
  if (!table) return loaded;
  const BookResult applied = ApplyPatchRecords(script, table.get());
  if (applied != kBookOk) return applied;
  table->SortEntries();
  return PutTable(std::move(table), sink);
}

}  // namespace

BookResult ReadBlockFrame(ByteStream* source, BlockFrame* frame) {
  uint32_t compressedSize = 0, rawSize = 0;
  const BookResult result = ReadBlockSizes(source, &compressedSize, &rawSize);
  if (result != kBookOk) return result;
  frame->compressed = AllocateBlock(compressedSize);
  if (!frame->compressed) return kBookOutOfMemory;
  const int32_t count = static_cast<int32_t>(compressedSize);
  if (source->Read(frame->compressed.get(), count) != count) return kBookDamagedBlock;
  frame->compressedSize = compressedSize;
  frame->rawSize = rawSize;
  return kBookOk;
}

BookResult ReadBlockData(ByteStream* source, HeapBlock* data, uint32_t* size) {
  uint32_t compressedSize = 0, rawSize = 0;
  const BookResult result = ReadBlockSizes(source, &compressedSize, &rawSize);
  if (result != kBookOk) return result;
  ImageSource image(source, compressedSize, rawSize);
  return image.TakeAll(data, size);
}

BookResult CompressBlock(const uint8_t* data, uint32_t size, HeapBlock* block, uint32_t* blockSize) {
  MemoryBlockSink sink;
  const BookResult begun = sink.Begin(size);
  if (begun != kBookOk) return begun;
  sink.Put(data, size);
  return sink.Finish(block, blockSize);
}

BookTable* LoadBookBlock(ByteStream* source, BookResult* result) {
  uint32_t compressedSize = 0, rawSize = 0;
  *result = ReadBlockSizes(source, &compressedSize, &rawSize);
  if (*result != kBookOk) return nullptr;
  ImageSource image(source, compressedSize, rawSize);
  return TakeBlockTable(&image, result).release();
}

PatchRecordResult SkipPatchRecords(ByteStream* script) {
  PatchRecord record;
  PatchRecordResult result;
  while ((result = ReadPatchRecord(script, &record)) == kPatchRecordRead) {
  }
  return result;
}

BookResult RebuildBlock(BlockFrame frame, ByteStream* script, HeapBlock* block, uint32_t* blockSize) {
  ImageSource image(std::move(frame));
  MemoryBlockSink sink;
  const BookResult result = PatchBlockImage(&image, script, &sink);
  return result != kBookOk ? result : sink.Finish(block, blockSize);
}

BookResult PatchBookBlock(ByteStream* script, ByteStream* source, ByteStream* target, uint32_t* blockSize,
                          const WorkMeter* meter) {
  uint32_t compressedSize = 0, rawSize = 0;
  const BookResult result = ReadBlockSizes(source, &compressedSize, &rawSize);
  if (result != kBookOk) return result;
  // The new block goes straight to the target as it is compressed; its sizes
  // are filled in at the end.
  ImageSource image(source, compressedSize, rawSize);
  StreamBlockSink sink(target);
  image.MeterWith(meter);
  sink.MeterWith(meter);
  const BookResult patched = PatchBlockImage(&image, script, &sink);
  return patched != kBookOk ? patched : sink.Finish(blockSize);
}

uint64_t ReadBlockImageSize(ByteStream* source) {
  uint32_t compressedSize = 0, rawSize = 0;
  return ReadBlockSizes(source, &compressedSize, &rawSize) == kBookOk ? rawSize : 0;
}

const char* DescribeBookResult(int32_t result) {
  switch (result) {
    case kBookOk:
      return "ok";
    case kBookDamagedBlock:
      return "book block is damaged";
    case kBookWriteFailed:
      return "target could not be written completely";
    case kBookDamagedPatch:
      return "patch entry cut short by the end of the script";
    case kBookTooLarge:
      return "patched book exceeds what a book image can hold";
    case kBookOutOfMemory:
      return "out of memory";
    case kBookBadSectionTable:
      return "section table puts section 0 inside the file's header";
    case kBookBadBlockSizes:
      return "book block sizes are impossible for its data";
    case kBookBufferTooSmall:
      return "buffer smaller than the book image";
    default:
      return result > 0 ? "ok" : "unknown failure";
  }
}
