#include "book/book_image.h"

#include <cstring>
#include <memory>
#include <new>

#include "book/book_format.h"
#include "book/book_result.h"
#include "book/image_sink.h"
#include "book/image_source.h"
#include "stream/byte_stream.h"
#include "stream/heap_block.h"
#include "stream/le_bytes.h"

namespace {

// The length that an image's header promises.
uint64_t PromisedLength(const uint8_t* header) {
  return kImageHeaderSize + uint64_t{kImageBucketRecordSize} * LoadLe32(header) +
         uint64_t{kImageNodeRecordSize} * LoadLe32(header + 4) + uint64_t{kImageEntryRecordSize} * LoadLe32(header + 8);
}

BookTable* Fail(const ImageSource& source, BookResult* result) {
  *result = source.result() != kBookOk ? source.result() : kBookDamagedBlock;
  return nullptr;
}

BookTable* OutOfMemory(BookResult* result) {
  *result = kBookOutOfMemory;
  return nullptr;
}

// Entries in memory are the image's records, as the host stores words.
static_assert(sizeof(BookEntry) == kImageEntryRecordSize, "an entry is two 32-bit words");

// Reads `count` entry records into `entries`.
bool TakeEntries(ImageSource* source, BookEntry* entries, uint32_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(entries);
  if (!source->Read(bytes, uint64_t{count} * kImageEntryRecordSize)) return false;
  if (!kHostIsLittleEndian) {
    for (uint32_t i = 0; i < count; ++i, bytes += kImageEntryRecordSize) {
      entries[i] = {LoadLe32(bytes), LoadLe32(bytes + 4)};
    }
  }
  return true;
}

// Moves a stream in memory past `count` bytes used in place. Its positions
// are offsets of 32 bits, which Tell and Seek carry as signed values.
void SkipBytes(ByteStream* stream, uint32_t count) {
  stream->Seek(static_cast<int32_t>(static_cast<uint32_t>(stream->Tell()) + count), kSeekFromStart);
}

}  // namespace

BookTable* TakeBookStructure(ImageSource* source, BookResult* result) {
  *result = kBookDamagedBlock;
  const uint8_t* header = source->Take(kImageHeaderSize);
  if (header == nullptr) return Fail(*source, result);
  const uint32_t bucketCount = LoadLe32(header);
  const uint32_t nodeCount = LoadLe32(header + 4);
  const uint32_t entryCount = LoadLe32(header + 8);
  if (bucketCount == 0) return nullptr;
  if (!source->Promise(PromisedLength(header) - kImageHeaderSize)) return Fail(*source, result);
  std::unique_ptr<BookTable> table(new (std::nothrow) BookTable());
  if (!table || !table->SetBuckets(bucketCount)) return OutOfMemory(result);

  // Bucket records, as many at a time as a take allows. Their first four bytes
  // (the running node index) are recomputed by the writer.
  constexpr uint32_t kBucketsPerTake = ImageSource::kMaxTake / kImageBucketRecordSize;
  uint64_t listed = 0;
  for (uint32_t b = 0; b < bucketCount;) {
    const uint32_t records = bucketCount - b < kBucketsPerTake ? bucketCount - b : kBucketsPerTake;
    const uint8_t* p = source->Take(records * kImageBucketRecordSize);
    if (p == nullptr) return Fail(*source, result);
    for (const uint32_t last = b + records; b < last; ++b, p += kImageBucketRecordSize) {
      table->bucketNodeCounts[b] = p[4] | p[5] << 8;
      listed += static_cast<uint32_t>(table->bucketNodeCounts[b]);
    }
  }
  if (listed != nodeCount) return nullptr;
  if (!table->arena.Reserve(nodeCount, entryCount)) return OutOfMemory(result);

  // Node records, appended to their bucket's chain in the order stored; their
  // entries come after all of them, node by node in the same order.
  uint64_t entriesListed = 0;
  int32_t keptNodes = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    BookNode** tail = &table->buckets[b];
    for (int32_t n = table->bucketNodeCounts[b]; n > 0; --n) {
      const uint8_t* p = source->Take(kImageNodeRecordSize);
      if (p == nullptr) return Fail(*source, result);
      const int32_t count = p[12];
      if (count == 0) {
        --table->bucketNodeCounts[b];
        continue;
      }
      entriesListed += static_cast<uint32_t>(count);
      if (entriesListed > entryCount) return nullptr;
      BookNode* node = table->arena.NewNode();
      if (node == nullptr) return OutOfMemory(result);
      *node = BookNode{LoadLe32(p), LoadLe32(p + 4), count, nullptr, nullptr};
      *tail = node;
      tail = &node->next;
      ++keptNodes;
    }
  }
  if (entriesListed != entryCount) return nullptr;
  // The entry arrays lie back to back in node order, as in the image, so that
  // the entries of any run of buckets are taken in one piece.
  if (entryCount > 0) {
    BookEntry* run = table->arena.NewEntries(static_cast<int32_t>(entryCount));
    if (run == nullptr) return OutOfMemory(result);
    for (uint32_t b = 0; b < bucketCount; ++b) {
      for (BookNode* node = table->buckets[b]; node != nullptr; node = node->next) {
        node->entries = run;
        run += node->entryCount;
      }
    }
  }
  table->nodeCount = keptNodes;
  table->entryCount = static_cast<int32_t>(entryCount);
  *result = kBookOk;
  return table.release();
}

BookResult TakeBucketEntries(ImageSource* source, BookTable* table, uint32_t first, uint32_t end) {
  BookEntry* run = nullptr;
  uint32_t count = 0;
  for (uint32_t b = first; b < end; ++b) {
    for (const BookNode* node = table->buckets[b]; node != nullptr; node = node->next) {
      if (run == nullptr) run = node->entries;
      count += static_cast<uint32_t>(node->entryCount);
    }
  }
  if (count == 0 || TakeEntries(source, run, count)) return kBookOk;
  return source->result() != kBookOk ? source->result() : kBookDamagedBlock;
}

BookTable* TakeBookImage(ImageSource* source, BookResult* result) {
  std::unique_ptr<BookTable> table(TakeBookStructure(source, result));
  if (!table || table->entryCount == 0) return table.release();
  // Every entry at once: the run begins with the first node's.
  uint32_t b = 0;
  while (table->buckets[b] == nullptr) ++b;
  if (!TakeEntries(source, table->buckets[b]->entries, static_cast<uint32_t>(table->entryCount))) {
    return Fail(*source, result);
  }
  return table.release();
}

BookTable* ReadBookImage(ByteStream* stream) {
  const int64_t available = RemainingBytes(stream);
  if (available < kImageHeaderSize) return nullptr;
  // Memory is parsed where it lies; any other stream is read into a buffer of
  // the promised length first, once that length has been checked.
  uint32_t inMemory = 0;
  if (const uint8_t* data = stream->RemainingInMemory(&inMemory)) {
    ImageSource source(data, inMemory);
    BookResult result = kBookOk;
    BookTable* table = TakeBookImage(&source, &result);
    if (table != nullptr) SkipBytes(stream, static_cast<uint32_t>(PromisedLength(data)));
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
  ImageSource source(image.get(), static_cast<uint32_t>(length));
  BookResult result = kBookOk;
  return TakeBookImage(&source, &result);
}

BookTable* LoadBookImage(const void* buffer, uint32_t size) {
  std::unique_ptr<MemoryStream> stream(OpenMemoryStream(buffer, size, kForReading));
  if (!stream) return nullptr;
  return ReadBookImage(stream.get());
}

void BookTable::PutImageHead(ImageSink* sink) const {
  uint8_t* p = sink->Room(kImageHeaderSize);
  p = StoreLe32(p, bucketCount);
  p = StoreLe32(p, static_cast<uint32_t>(nodeCount));
  StoreLe32(p, static_cast<uint32_t>(entryCount));
  uint32_t firstNode = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    p = StoreLe32(sink->Room(kImageBucketRecordSize), firstNode);
    p[0] = static_cast<uint8_t>(bucketNodeCounts[b]);
    p[1] = static_cast<uint8_t>(bucketNodeCounts[b] >> 8);
    firstNode += static_cast<uint32_t>(bucketNodeCounts[b]);
  }
  uint32_t firstEntry = 0;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      p = sink->Room(kImageNodeRecordSize);
      p = StoreLe32(StoreLe32(StoreLe32(p, node->low), node->high), firstEntry);
      *p = static_cast<uint8_t>(node->entryCount);
      firstEntry += static_cast<uint32_t>(node->entryCount);
    }
  }
}

void BookTable::PutBucketEntries(ImageSink* sink, uint32_t first, uint32_t end) const {
  for (uint32_t b = first; b < end; ++b) {
    for (const BookNode* node = buckets[b]; node != nullptr; node = node->next) {
      uint8_t* p = sink->Room(static_cast<uint32_t>(node->entryCount) * kImageEntryRecordSize);
      if (kHostIsLittleEndian) {
        memcpy(p, node->entries, sizeof(BookEntry) * static_cast<size_t>(node->entryCount));
        continue;
      }
      for (int32_t i = 0; i < node->entryCount; ++i) {
        p = StoreLe32(StoreLe32(p, node->entries[i].word), node->entries[i].value);
      }
    }
  }
}

BookResult BookTable::WriteBookImage(ByteStream* stream) const {
  if (!FitsImage()) return kBookTooLarge;
  const uint64_t length = ImageSize();
  // Room in memory is written in place; any other stream gets the image from
  // a buffer.
  uint32_t room = 0;
  uint8_t* place = stream->RoomInMemory(&room);
  if (place != nullptr && room >= length) {
    MemoryImageSink sink(place, static_cast<uint32_t>(length));
    PutImageHead(&sink);
    PutBucketEntries(&sink, 0, bucketCount);
    SkipBytes(stream, static_cast<uint32_t>(length));
    return sink.Finish();
  }
  HeapBlock image = AllocateBlock(static_cast<size_t>(length));
  if (!image) return kBookOutOfMemory;
  MemoryImageSink sink(image.get(), static_cast<uint32_t>(length));
  PutImageHead(&sink);
  PutBucketEntries(&sink, 0, bucketCount);
  // A stream that takes less than the whole image stores what fits, as its
  // own writes do.
  stream->Write(image.get(), static_cast<int32_t>(length));
  return kBookOk;
}

BookResult BookTable::StoreBookImage(void* buffer, uint32_t size) const {
  if (!FitsImage()) return kBookTooLarge;
  if (ImageSize() > size) return kBookBufferTooSmall;
  MemoryImageSink sink(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(ImageSize()));
  PutImageHead(&sink);
  PutBucketEntries(&sink, 0, bucketCount);
  return sink.Finish();
}

BookResult BookTable::PutBookImage(ImageSink* sink) const {
  if (!FitsImage()) return kBookTooLarge;
  PutImageHead(sink);
  PutBucketEntries(sink, 0, bucketCount);
  return kBookOk;
}
