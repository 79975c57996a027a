#include "book/book_block.h"

#include <zlib.h>

#include <cstring>
#include <utility>

#include "book/book_format.h"
#include "book/book_image.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

namespace {

// Inflates `in` (the whole zlib stream) into a block of at most `rawSize`
// bytes. The block starts at a size that the input can plausibly produce and
// doubles while the data really needs it, so a damaged raw size costs no more
// memory than the data behind it.
int32_t Inflate(const uint8_t* in, uint32_t inSize, uint32_t rawSize, HeapBlock* out, uint32_t* outSize) {
  // One byte over the raw size tells "ends exactly at rawSize" from "goes on".
  const uint64_t limit = uint64_t{rawSize} + 1;
  const uint64_t plausible = uint64_t{inSize} * 16 + (1u << 20);
  uint64_t capacity = limit < plausible ? limit : plausible;
  if (capacity > SIZE_MAX) return kBookOutOfMemory;
  HeapBlock block = AllocateBlock(static_cast<size_t>(capacity));
  if (!block) return kBookOutOfMemory;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return kBookOutOfMemory;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = inSize;
  uint64_t total = 0;
  int32_t result = kBookOk;
  for (;;) {
    zs.next_out = block.get() + total;
    zs.avail_out = static_cast<uInt>(capacity - total);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    total = capacity - zs.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_MEM_ERROR) {
      result = kBookOutOfMemory;
      break;
    }
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || zs.avail_out != 0 || capacity == limit) {
      // Corrupt data, input that ends before the stream does, or more output
      // than the raw size allows.
      result = kBookDamagedBlock;
      break;
    }
    const uint64_t grown = capacity * 2 < limit ? capacity * 2 : limit;
    if (grown > SIZE_MAX) {
      result = kBookOutOfMemory;
      break;
    }
    uint8_t* moved = static_cast<uint8_t*>(realloc(block.get(), static_cast<size_t>(grown)));
    if (moved == nullptr) {
      result = kBookOutOfMemory;
      break;
    }
    block.release();
    block.reset(moved);
    capacity = grown;
  }
  inflateEnd(&zs);
  if (result != kBookOk) return result;
  if (total > rawSize) return kBookDamagedBlock;
  *out = std::move(block);
  *outSize = static_cast<uint32_t>(total);
  return kBookOk;
}

}  // namespace

uint64_t CompressedRoom(uint32_t imageSize) { return uint64_t{imageSize} + 12 + imageSize / 500; }

int32_t ReadBlockFrame(ByteStream* source, BlockFrame* frame) {
  const int64_t available = RemainingBytes(source);
  if (available < kBlockHeaderSize) return kBookBadBlockSizes;
  const uint32_t compressedSize = static_cast<uint32_t>(source->ReadU32());
  const uint32_t rawSize = static_cast<uint32_t>(source->ReadU32());
  if (compressedSize > static_cast<uint64_t>(available) - kBlockHeaderSize) return kBookBadBlockSizes;
  if (rawSize > uint64_t{compressedSize} * kMaxInflateRatio + 64 || rawSize > kMaxRawSize) return kBookBadBlockSizes;
  frame->compressed = AllocateBlock(compressedSize);
  if (!frame->compressed) return kBookOutOfMemory;
  const int32_t count = static_cast<int32_t>(compressedSize);
  if (source->Read(frame->compressed.get(), count) != count) return kBookDamagedBlock;
  frame->compressedSize = compressedSize;
  frame->rawSize = rawSize;
  return kBookOk;
}

int32_t InflateBlock(BlockFrame frame, HeapBlock* data, uint32_t* size) {
  return Inflate(frame.compressed.get(), frame.compressedSize, frame.rawSize, data, size);
}

int32_t ReadBlockData(ByteStream* source, HeapBlock* data, uint32_t* size) {
  BlockFrame frame;
  const int32_t result = ReadBlockFrame(source, &frame);
  return result != kBookOk ? result : InflateBlock(std::move(frame), data, size);
}

int32_t CompressBlock(const uint8_t* data, uint32_t size, HeapBlock* block, uint32_t* blockSize) {
  uint64_t room = CompressedRoom(size);
  if (compressBound(size) > room) room = compressBound(size);
  if (room > INT32_MAX - kBlockHeaderSize || room > SIZE_MAX) return kBookTooLarge;
  HeapBlock out = AllocateBlock(static_cast<size_t>(room) + kBlockHeaderSize);
  if (!out) return kBookOutOfMemory;
  uLongf compressedSize = static_cast<uLongf>(room);
  const int ret = compress(out.get() + kBlockHeaderSize, &compressedSize, data, size);
  if (ret == Z_MEM_ERROR) return kBookOutOfMemory;
  if (ret != Z_OK) return kBookTooLarge;
  StoreLe32(StoreLe32(out.get(), static_cast<uint32_t>(compressedSize)), size);
  *block = std::move(out);
  *blockSize = static_cast<uint32_t>(compressedSize) + kBlockHeaderSize;
  return kBookOk;
}

int32_t WriteBlockData(ByteStream* target, const uint8_t* data, uint32_t size) {
  HeapBlock block;
  uint32_t blockSize = 0;
  const int32_t result = CompressBlock(data, size, &block, &blockSize);
  if (result != kBookOk) return result;
  const int32_t length = static_cast<int32_t>(blockSize);
  return target->Write(block.get(), length) == length ? length : kBookWriteFailed;
}

BookTable* LoadBookBlock(ByteStream* source, int32_t* result) {
  HeapBlock image;
  uint32_t imageSize = 0;
  *result = ReadBlockData(source, &image, &imageSize);
  if (*result != kBookOk) return nullptr;
  BookTable* table = LoadBookImage(image.get(), imageSize);
  // A null table is a damaged image, but for the rare case of memory running
  // out inside the reader, which it does not tell apart.
  if (table == nullptr) *result = kBookDamagedBlock;
  return table;
}

int32_t ApplyPatchRecords(ByteStream* script, BookTable* table) {
  for (;;) {
    const uint32_t low = static_cast<uint32_t>(script->ReadU32());
    if (IsListTerminator(low)) return kBookOk;
    const BookKey key{low, static_cast<uint32_t>(script->ReadU32())};
    const int32_t count = script->ReadU8();  // -1 at the end: no entries
    for (int32_t i = 0; i < count; ++i) {
      uint8_t raw[kImageEntryRecordSize];
      if (script->Read(raw, sizeof raw) != static_cast<int32_t>(sizeof raw)) return kBookDamagedPatch;
      const BookEntry entry{LoadLe32(raw), LoadLe32(raw + 4)};
      if ((entry.word & kDeletionWordMask) == kDeletionWordMask && entry.value == kDeletionValue) {
        table->Remove(key, entry);
      } else if (table->Insert(key, entry) < 0) {
        return kBookOutOfMemory;
      }
    }
  }
}

void SkipPatchRecords(ByteStream* script) {
  for (;;) {
    if (IsListTerminator(static_cast<uint32_t>(script->ReadU32()))) return;
    script->ReadU32();
    const int32_t count = script->ReadU8();
    if (count <= 0) continue;
    // Past the end the stream stops at its end, where the next read ends the list.
    script->Seek(script->Tell() + count * static_cast<int32_t>(kImageEntryRecordSize), 0);
  }
}

// Makes the new image, releases the table, and compresses the image into a
// block.
int32_t CompressTable(std::unique_ptr<BookTable> table, HeapBlock* block, uint32_t* blockSize) {
  if (!table->FitsImage()) return kBookTooLarge;
  const uint32_t imageSize = static_cast<uint32_t>(table->ImageSize());
  HeapBlock image = AllocateBlock(imageSize);
  if (!image) return kBookOutOfMemory;
  const int32_t stored = table->StoreBookImage(image.get(), imageSize);
  if (stored == kBookTooLarge) return stored;
  if (stored != kBookOk) return kBookOutOfMemory;  // the buffer is exact: only the stream can fail
  table.reset();
  return CompressBlock(image.get(), imageSize, block, blockSize);
}

int32_t WriteBookBlock(std::unique_ptr<BookTable> table, ByteStream* target) {
  HeapBlock block;
  uint32_t blockSize = 0;
  const int32_t result = CompressTable(std::move(table), &block, &blockSize);
  if (result != kBookOk) return result;
  const int32_t length = static_cast<int32_t>(blockSize);
  return target->Write(block.get(), length) == length ? length : kBookWriteFailed;
}

int32_t RebuildBlock(BlockFrame frame, ByteStream* script, HeapBlock* block, uint32_t* blockSize) {
  HeapBlock image;
  uint32_t imageSize = 0;
  int32_t result = InflateBlock(std::move(frame), &image, &imageSize);
  if (result != kBookOk) return result;
  std::unique_ptr<BookTable> table(LoadBookImage(image.get(), imageSize));
  image.reset();
  if (!table) return kBookDamagedBlock;
  result = ApplyPatchRecords(script, table.get());
  if (result != kBookOk) return result;
  table->SortEntries();
  return CompressTable(std::move(table), block, blockSize);
}

int32_t PatchBookBlock(ByteStream* script, ByteStream* source, ByteStream* target) {
  BlockFrame frame;
  int32_t result = ReadBlockFrame(source, &frame);
  if (result != kBookOk) return result;
  HeapBlock block;
  uint32_t blockSize = 0;
  result = RebuildBlock(std::move(frame), script, &block, &blockSize);
  if (result != kBookOk) return result;
  const int32_t length = static_cast<int32_t>(blockSize);
  return target->Write(block.get(), length) == length ? length : kBookWriteFailed;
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
    default:
      return result > 0 ? "ok" : "unknown failure";
  }
}
