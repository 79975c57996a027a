#include "book/book_image.h"

#include <memory>
#include <new>

#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/heap_block.h"
#include "stream/le_bytes.h"

namespace {

// The length that an image's header promises, or 0 when fewer than 12 bytes
// are there to say.
uint64_t PromisedLength(const uint8_t* header) {
  return kImageHeaderSize + uint64_t{kImageBucketRecordSize} * LoadLe32(header) +
         uint64_t{kImageNodeRecordSize} * LoadLe32(header + 4) + uint64_t{kImageEntryRecordSize} * LoadLe32(header + 8);
}

// Builds a table from an image whose promised length has been checked to lie
// within `data`.
BookTable* ParseImage(const uint8_t* data) {
  const uint32_t bucketCount = LoadLe32(data);
  const uint32_t nodeCount = LoadLe32(data + 4);
  const uint32_t entryCount = LoadLe32(data + 8);
  if (bucketCount == 0) return nullptr;
  std::unique_ptr<BookTable> table(new (std::nothrow) BookTable());
  if (!table || !table->SetBuckets(bucketCount)) return nullptr;

  const uint8_t* p = data + kImageHeaderSize;
  uint64_t listed = 0;
  for (uint32_t b = 0; b < bucketCount; ++b, p += kImageBucketRecordSize) {
    // The record's first four bytes (the running node index) are recomputed
    // by the writer.
    table->bucketNodeCounts[b] = p[4] | p[5] << 8;
    listed += static_cast<uint32_t>(table->bucketNodeCounts[b]);
  }
  if (listed != nodeCount) return nullptr;
  if (!table->arena.Reserve(nodeCount, entryCount)) return nullptr;

  // Node records, appended to their bucket's chain in the order stored.
  const uint8_t* entryRecords = p + uint64_t{kImageNodeRecordSize} * nodeCount;
  uint64_t entriesListed = 0;
  int32_t keptNodes = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    BookNode** tail = &table->buckets[b];
    const int32_t records = table->bucketNodeCounts[b];
    for (int32_t n = 0; n < records; ++n, p += kImageNodeRecordSize) {
      const int32_t count = p[12];
      if (count == 0) {
        --table->bucketNodeCounts[b];
        continue;
      }
      if (entriesListed + static_cast<uint32_t>(count) > entryCount) return nullptr;
      BookNode* node = table->arena.NewNode();
      BookEntry* entries = table->arena.NewEntries(count);
      if (node == nullptr || entries == nullptr) return nullptr;
      const uint8_t* e = entryRecords + entriesListed * kImageEntryRecordSize;
      for (int32_t i = 0; i < count; ++i, e += kImageEntryRecordSize) entries[i] = {LoadLe32(e), LoadLe32(e + 4)};
      entriesListed += static_cast<uint32_t>(count);
      *node = BookNode{LoadLe32(p), LoadLe32(p + 4), count, nullptr, entries};
      *tail = node;
      tail = &node->next;
      ++keptNodes;
    }
  }
  if (entriesListed != entryCount) return nullptr;
  table->nodeCount = keptNodes;
  table->entryCount = static_cast<int32_t>(entryCount);
  return table.release();
}

}  // namespace

BookTable* ReadBookImage(ByteStream* stream) {
  const int64_t available = RemainingBytes(stream);
  if (available < kImageHeaderSize) return nullptr;
  // Memory is parsed where it lies; any other stream is read into a buffer of
  // the promised length first, once that length has been checked.
  if (MemoryStream* memory = dynamic_cast<MemoryStream*>(stream)) {
    const uint8_t* data = memory->buffer + memory->position;
    const uint64_t length = PromisedLength(data);
    if (length > static_cast<uint64_t>(available)) return nullptr;
    BookTable* table = ParseImage(data);
    if (table != nullptr) memory->position += static_cast<uint32_t>(length);
    return table;
  }
  uint8_t header[kImageHeaderSize];
  if (stream->Read(header, kImageHeaderSize) != static_cast<int32_t>(kImageHeaderSize)) return nullptr;
  const uint64_t length = PromisedLength(header);
  if (length > static_cast<uint64_t>(available) || length > SIZE_MAX) return nullptr;
  HeapBlock image = AllocateBlock(static_cast<size_t>(length));
  if (!image) return nullptr;
  for (uint32_t k = 0; k < kImageHeaderSize; ++k) image.get()[k] = header[k];
  const int32_t rest = static_cast<int32_t>(length - kImageHeaderSize);
  if (stream->Read(image.get() + kImageHeaderSize, rest) != rest) return nullptr;
  return ParseImage(image.get());
}

BookTable* LoadBookImage(const void* buffer, uint32_t size) {
  std::unique_ptr<MemoryStream> stream(OpenMemoryStream(buffer, size, 1));
  if (!stream) return nullptr;
  return ReadBookImage(stream.get());
}

// Writes the image into `out`, which holds ImageSize() bytes.
void BookTable::SerializeImage(uint8_t* out) const {
  uint8_t* p = StoreLe32(out, bucketCount);
  p = StoreLe32(p, static_cast<uint32_t>(nodeCount));
  p = StoreLe32(p, static_cast<uint32_t>(entryCount));
  uint32_t firstNode = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    p = StoreLe32(p, firstNode);
    *p++ = static_cast<uint8_t>(bucketNodeCounts[b]);
    *p++ = static_cast<uint8_t>(bucketNodeCounts[b] >> 8);
    firstNode += static_cast<uint32_t>(bucketNodeCounts[b]);
  }
  uint8_t* entries = p + uint64_t{kImageNodeRecordSize} * static_cast<uint32_t>(nodeCount);
  uint32_t firstEntry = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      p = StoreLe32(p, node->low);
      p = StoreLe32(p, node->high);
      p = StoreLe32(p, firstEntry);
      *p++ = static_cast<uint8_t>(node->entryCount);
      firstEntry += static_cast<uint32_t>(node->entryCount);
      for (int32_t i = 0; i < node->entryCount; ++i) {
        entries = StoreLe32(entries, node->entries[i].word);
        entries = StoreLe32(entries, node->entries[i].value);
      }
    }
  }
}

int32_t BookTable::WriteBookImage(ByteStream* stream) const {
  if (!FitsImage()) return kBookTooLarge;
  const uint64_t length = ImageSize();
  MemoryStream* memory = dynamic_cast<MemoryStream*>(stream);
  if (memory != nullptr && !memory->forReading && memory->size - memory->position >= length) {
    SerializeImage(memory->buffer + memory->position);
    memory->position += static_cast<uint32_t>(length);
    return kBookOk;
  }
  HeapBlock image = AllocateBlock(static_cast<size_t>(length));
  if (!image) return kBookOutOfMemory;
  SerializeImage(image.get());
  // A stream that takes less than the whole image stores what fits, as its
  // own writes do.
  stream->Write(image.get(), static_cast<int32_t>(length));
  return kBookOk;
}

int32_t BookTable::StoreBookImage(void* buffer, uint32_t size) const {
  if (!FitsImage()) return kBookTooLarge;
  if (ImageSize() > size) return -1;
  SerializeImage(static_cast<uint8_t*>(buffer));
  return kBookOk;
}
