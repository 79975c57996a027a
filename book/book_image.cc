#include "book/book_image.h"

#include <memory>
#include <new>

#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"

namespace {

uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

BookTable* ReadBookImage(ByteStream* stream) {
  const int64_t available = RemainingBytes(stream);
  if (available < kImageHeaderSize) return nullptr;
  const uint32_t bucketCount = static_cast<uint32_t>(stream->ReadU32());
  const uint32_t nodeCount = static_cast<uint32_t>(stream->ReadU32());
  const uint32_t entryCount = static_cast<uint32_t>(stream->ReadU32());
  if (bucketCount == 0) return nullptr;
  const uint64_t need = kImageHeaderSize + uint64_t{kImageBucketRecordSize} * bucketCount +
                        uint64_t{kImageNodeRecordSize} * nodeCount + uint64_t{kImageEntryRecordSize} * entryCount;
  if (need > static_cast<uint64_t>(available)) return nullptr;

  std::unique_ptr<BookTable> table(new (std::nothrow) BookTable());
  if (!table || !table->SetBuckets(bucketCount)) return nullptr;

  uint64_t listed = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    stream->ReadU32();  // firstNode: recomputed by the writer
    table->bucketNodeCounts[b] = stream->ReadU16();
    listed += static_cast<uint32_t>(table->bucketNodeCounts[b]);
  }
  if (listed != nodeCount) return nullptr;
  if (!table->arena.Reserve(nodeCount, entryCount)) return nullptr;

  // Node records, appended to their bucket's chain in the order stored.
  uint64_t entriesListed = 0;
  int32_t keptNodes = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    BookNode** tail = &table->buckets[b];
    const int32_t records = table->bucketNodeCounts[b];
    for (int32_t n = 0; n < records; ++n) {
      uint8_t record[kImageNodeRecordSize];
      stream->Read(record, sizeof record);
      const int32_t count = record[12];
      if (count == 0) {
        --table->bucketNodeCounts[b];
        continue;
      }
      entriesListed += count;
      if (entriesListed > entryCount) return nullptr;
      BookNode* node = table->arena.NewNode();
      BookEntry* entries = table->arena.NewEntries(count);
      if (node == nullptr || entries == nullptr) return nullptr;
      *node = BookNode{LoadLe32(record), LoadLe32(record + 4), count, nullptr, entries};
      *tail = node;
      tail = &node->next;
      ++keptNodes;
    }
  }
  if (entriesListed != entryCount) return nullptr;
  table->nodeCount = keptNodes;
  table->entryCount = static_cast<int32_t>(entryCount);

  // Entries, in node order. Each node's array is filled with one Read and
  // decoded in place, so the image's byte order holds on any host.
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (BookNode* node = table->buckets[b]; node != nullptr; node = node->next) {
      const int32_t bytes = node->entryCount * static_cast<int32_t>(kImageEntryRecordSize);
      uint8_t* raw = reinterpret_cast<uint8_t*>(node->entries);
      if (stream->Read(raw, bytes) != bytes) return nullptr;
      for (int32_t i = 0; i < node->entryCount; ++i) {
        const uint8_t* p = raw + i * kImageEntryRecordSize;
        node->entries[i] = BookEntry{LoadLe32(p), LoadLe32(p + 4)};
      }
    }
  }
  return table.release();
}

BookTable* LoadBookImage(const void* buffer, uint32_t size) {
  std::unique_ptr<MemoryStream> stream(OpenMemoryStream(buffer, size, 1));
  if (!stream) return nullptr;
  return ReadBookImage(stream.get());
}

int32_t BookTable::WriteBookImage(ByteStream* stream) const {
  if (!FitsImage()) return kBookTooLarge;
  stream->WriteU32(static_cast<int32_t>(bucketCount));
  stream->WriteU32(nodeCount);
  stream->WriteU32(entryCount);
  int32_t firstNode = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    stream->WriteU32(firstNode);
    stream->WriteU16(bucketNodeCounts[b]);
    firstNode += bucketNodeCounts[b];
  }
  int32_t firstEntry = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      if (node->entryCount == 0) continue;
      stream->WriteU32(static_cast<int32_t>(node->low));
      stream->WriteU32(static_cast<int32_t>(node->high));
      stream->WriteU32(firstEntry);
      stream->WriteU8(node->entryCount);
      firstEntry += node->entryCount;
    }
  }
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      for (int32_t i = 0; i < node->entryCount; ++i) {
        uint8_t raw[kImageEntryRecordSize];
        const BookEntry& e = node->entries[i];
        for (int k = 0; k < 4; ++k) {
          raw[k] = static_cast<uint8_t>(e.word >> (8 * k));
          raw[4 + k] = static_cast<uint8_t>(e.value >> (8 * k));
        }
        stream->Write(raw, sizeof raw);
      }
    }
  }
  return kBookOk;
}

int32_t BookTable::StoreBookImage(void* buffer, uint32_t size) const {
  if (ImageSize() > size) return FitsImage() ? -1 : kBookTooLarge;
  std::unique_ptr<MemoryStream> stream(OpenMemoryStream(buffer, size, 0));
  if (!stream) return -1;
  return WriteBookImage(stream.get());
}
