#include "book/pieced_block.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "book/block_sink.h"
#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_image.h"
#include "book/book_table.h"
#include "book/deflate_pieces.h"
#include "book/image_source.h"
#include "book/parallel_jobs.h"
#include "book/patch_record.h"
#include "book/piece_sink.h"
#include "stream/byte_stream.h"

namespace {

// The old block's entries are read, patched and cut this many bytes at a
// time (at least one bucket's worth).
constexpr uint64_t kEntriesPerStep = 64 * 1024;

// One entry of a patch record, with the bucket its key lies in and its place
// in the list.
struct PatchOp {
  BookKey key;
  BookEntry entry;
  uint32_t bucket;
  uint32_t order;
};

// A patch record list held in memory and applied bucket by bucket. Entries
// for different keys touch different nodes, and those of one key keep their
// order, so the table comes out as if the list were applied front to back.
class PatchOps {
 public:
  // Reads the list that `script` stands at, up to its terminator: kBookOk,
  // kBookDamagedPatch (an entry cut short) or kBookOutOfMemory.
  BookResult Read(ByteStream* script, const BookTable& table) {
    PatchRecord record;
    for (;;) {
      const PatchRecordResult read = ReadPatchRecord(script, &record);
      if (read == kPatchListEnd) break;
      if (read == kPatchRecordCut) return kBookDamagedPatch;
      for (int32_t i = 0; i < record.entryCount; ++i) {
        if (count_ == capacity_ && !Grow()) return kBookOutOfMemory;
        ops()[count_] = PatchOp{record.key, record.entries[i], table.BucketOf(record.key), count_};
        ++count_;
      }
    }
    std::sort(ops(), ops() + count_, [](const PatchOp& a, const PatchOp& b) {
      return a.bucket != b.bucket ? a.bucket < b.bucket : a.order < b.order;
    });
    return kBookOk;
  }

  // Applies the entries for buckets below `end` not applied yet: kBookOk or
  // kBookOutOfMemory.
  BookResult ApplyBelow(BookTable* table, uint32_t end) {
    for (; applied_ < count_ && ops()[applied_].bucket < end; ++applied_) {
      const BookResult result = ApplyPatchEntry(table, ops()[applied_].key, ops()[applied_].entry);
      if (result != kBookOk) return result;
    }
    return kBookOk;
  }

 private:
  PatchOp* ops() { return reinterpret_cast<PatchOp*>(storage_.get()); }
  bool Grow() {
    const uint64_t grown = capacity_ == 0 ? 1024 : uint64_t{capacity_} * 2;
    if (grown * sizeof(PatchOp) > SIZE_MAX || grown > UINT32_MAX) return false;
    void* moved = realloc(storage_.get(), static_cast<size_t>(grown * sizeof(PatchOp)));
    if (moved == nullptr) return false;
    storage_.release();
    storage_.reset(static_cast<uint8_t*>(moved));
    capacity_ = static_cast<uint32_t>(grown);
    return true;
  }

  HeapBlock storage_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t applied_ = 0;
};

// A piece in the workers' hands.
struct PieceJob {
  ImagePiece piece;
  bool head = false;        // of the image's head, written first
  bool endsStream = false;  // the image's last piece
  DeflatedPiece out;
  BookResult result = kBookOk;
};

// Compressed entry pieces that wait for the head to be written, in order.
class HeldPieces {
 public:
  ~HeldPieces() {
    while (first_ != nullptr) first_ = Drop(first_);
  }
  bool Add(DeflatedPiece piece, uint32_t imageSize) {
    Held* held = new (std::nothrow) Held{std::move(piece), imageSize, nullptr};
    if (held == nullptr) return false;
    *last_ = held;
    last_ = &held->next;
    return true;
  }
  // Hands each to `write` in order and lets it go; stops at a failure.
  template <typename Write>
  BookResult Release(Write write) {
    while (first_ != nullptr) {
      const BookResult result = write(first_->piece, first_->imageSize);
      if (result != kBookOk) return result;
      first_ = Drop(first_);
    }
    last_ = &first_;
    return kBookOk;
  }

 private:
  struct Held {
    DeflatedPiece piece;
    uint32_t imageSize;
    Held* next;
  };
  static Held* Drop(Held* held) {
    Held* next = held->next;
    delete held;
    return next;
  }
  Held* first_ = nullptr;
  Held** last_ = &first_;
};

// Hands the pieces of the new image to the workers and writes the block as
// they come back, in the stream's order: its sizes (filled in at the end), the
// zlib header, the head's pieces, the entries' pieces, the Adler-32 of the
// whole image. The entries' first piece waits for the head to be cut, whose
// end is its dictionary; the later ones wait, compressed, for the head's to
// be written.
class PieceWriter {
 public:
  PieceWriter(ByteStream* target, int32_t threads)
      : target_(target),
        depth_(threads > 1 ? (threads + 1 < kMaxJobs ? threads + 1 : kMaxJobs) : 1),
        pipeline_(Run, this, threads > 1 ? threads : 0, depth_) {}

  static BookResult TakeEntriesPiece(void* writer, ImagePiece* piece) {
    PieceWriter* self = static_cast<PieceWriter*>(writer);
    if (piece->index == 0) {
      self->firstEntries_ = std::move(*piece);
      return kBookOk;
    }
    return self->Hand(piece, false, piece->final);
  }

  static BookResult TakeHeadPiece(void* writer, ImagePiece* piece) {
    PieceWriter* self = static_cast<PieceWriter*>(writer);
    if (piece->final) {
      // The head's last bytes, up to a dictionary's worth, go in front of the
      // entries' first piece.
      const uint32_t before = piece->dictionarySize + piece->size;
      const uint32_t dictionary = before < kDeflateDictionarySize ? before : kDeflateDictionarySize;
      ImagePiece& first = self->firstEntries_;
      HeapBlock joined = AllocateBlock(size_t{dictionary} + first.size);
      if (!joined) return kBookOutOfMemory;
      memcpy(joined.get(), piece->data() + piece->size - dictionary, dictionary);
      memcpy(joined.get() + dictionary, first.data(), first.size);
      first.bytes = std::move(joined);
      first.dictionarySize = dictionary;
    }
    return self->Hand(piece, true, false);
  }

  // Hands over the entries' first piece, collects every piece, and ends the
  // block for an image of `rawSize` bytes.
  BookResult Finish(uint32_t rawSize, uint32_t* blockSize) {
    BookResult result = Hand(&firstEntries_, false, firstEntries_.final);
    while (result == kBookOk && collected_ < handed_) result = Collect();
    if (result != kBookOk) return result;
    uint8_t trailer[kZlibTrailerSize];
    StoreZlibTrailer(trailer, check_);
    result = Write(trailer, kZlibTrailerSize);
    if (result == kBookOk) result = FillBlockSizes(target_, blockStart_, compressed_, rawSize);
    if (result != kBookOk) return result;
    if (blockSize != nullptr) *blockSize = compressed_ + kBlockHeaderSize;
    return kBookOk;
  }

 private:
  static void Run(void* writer, int32_t index) {
    PieceWriter* self = static_cast<PieceWriter*>(writer);
    PieceJob& job = self->jobs_[index % self->depth_];
    job.result = DeflatePiece(job.piece.data(), job.piece.size, job.piece.dictionarySize, job.endsStream, &job.out);
    job.piece.bytes.reset();
  }

  BookResult Hand(ImagePiece* piece, bool head, bool endsStream) {
    if (handed_ - collected_ == depth_) {
      const BookResult result = Collect();
      if (result != kBookOk) return result;
    }
    PieceJob& job = jobs_[handed_ % depth_];
    job.piece = std::move(*piece);
    job.head = head;
    job.endsStream = endsStream;
    job.out = DeflatedPiece();
    job.result = kBookOk;
    handed_ = pipeline_.Submit() + 1;
    return kBookOk;
  }

  // Takes back the oldest piece handed over: the head's are written at once
  // (they come back in order, after every entry piece but the first), the
  // entries' first then, and the rest of the entries' behind it.
  BookResult Collect() {
    PieceJob& job = jobs_[pipeline_.Collect() % depth_];
    ++collected_;
    if (job.result != kBookOk) return job.result;
    const uint32_t imageSize = job.piece.size;
    if (!job.head && job.piece.index > 0) {
      return held_.Add(std::move(job.out), imageSize) ? kBookOk : kBookOutOfMemory;
    }
    BookResult result = WritePiece(job.out, imageSize);
    job.out = DeflatedPiece();
    if (result == kBookOk && !job.head) {
      result =
          held_.Release([this](const DeflatedPiece& held, uint32_t heldSize) { return WritePiece(held, heldSize); });
    }
    return result;
  }

  BookResult WritePiece(const DeflatedPiece& piece, uint32_t imageSize) {
    if (blockStart_ < 0) {
      const BookResult sizes = ReserveBlockSizes(target_, &blockStart_);
      if (sizes != kBookOk) return sizes;
      const BookResult header = Write(kZlibHeader, kZlibHeaderSize);
      if (header != kBookOk) return header;
    }
    check_ = JoinChecks(check_, piece.check, imageSize);
    return Write(piece.data.get(), piece.size);
  }

  // Writes `size` bytes of the block behind its sizes.
  BookResult Write(const uint8_t* bytes, uint32_t size) {
    if (uint64_t{compressed_} + size > INT32_MAX - kBlockHeaderSize) return kBookTooLarge;
    if (size > 0 && target_->Write(bytes, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) {
      return kBookWriteFailed;
    }
    compressed_ += size;
    return kBookOk;
  }

  ByteStream* target_;
  int32_t blockStart_ = -1;  // where the block's sizes go, once its first byte is written
  uint32_t compressed_ = 0;  // bytes written behind the sizes
  uint32_t check_ = 1;       // Adler-32 of the image so far
  ImagePiece firstEntries_;
  HeldPieces held_;
  int32_t depth_;
  int32_t handed_ = 0;
  int32_t collected_ = 0;
  PieceJob jobs_[kMaxJobs];
  // Last, so that it is gone, and with it every job it ran, before the rest.
  JobPipeline pipeline_;
};

// Where the next step of buckets ends: about kEntriesPerStep bytes of entries
// from `first` on, at least one bucket.
uint32_t StepEnd(const BookTable& table, uint32_t first) {
  uint64_t bytes = 0;
  uint32_t end = first;
  while (end < table.bucketCount && bytes < kEntriesPerStep) {
    for (const BookNode* node = table.buckets[end]; node != nullptr; node = node->next) {
      bytes += uint64_t{kImageEntryRecordSize} * static_cast<uint32_t>(node->entryCount);
    }
    ++end;
  }
  return end;
}

// A damaged old block fails as if the script had not been read: it is put
// back where it stood.
BookResult BlockDamaged(BookResult result, ByteStream* script, int32_t scriptStart) {
  script->Seek(scriptStart, kSeekFromStart);
  return result;
}

// After a failure of the patching, the old block is still read to its end,
// so that a damaged one fails as such; otherwise `result`.
BookResult FailAfterReading(BookResult result, ImageSource* image, BookTable* table, uint32_t first, ByteStream* script,
                            int32_t scriptStart) {
  BookResult read = TakeBucketEntries(image, table, first, table->bucketCount);
  if (read == kBookOk) read = image->Finish();
  return read != kBookOk ? BlockDamaged(read, script, scriptStart) : result;
}

}  // namespace

BookResult PatchBookBlockInPieces(ByteStream* script, ByteStream* source, ByteStream* target, uint32_t* blockSize,
                                  const PieceOptions& options) {
  uint32_t compressedSize = 0, rawSize = 0;
  BookResult result = ReadBlockSizes(source, &compressedSize, &rawSize);
  if (result != kBookOk) return result;
  ImageSource image(source, compressedSize, rawSize);
  image.MeterWith(options.meter);
  BookResult loaded = kBookOk;
  std::unique_ptr<BookTable> table(TakeBookStructure(&image, &loaded));
  if (!table) return loaded;

  // The patch records are needed before the entries they change come in.
  const int32_t scriptStart = script->Tell();
  PatchOps ops;
  result = ops.Read(script, *table);
  if (result != kBookOk) return FailAfterReading(result, &image, table.get(), 0, script, scriptStart);

  PieceWriter writer(target, options.threads);
  PiecedImageSink entries(options.pieceSize, PieceWriter::TakeEntriesPiece, &writer);
  entries.MeterWith(options.meter);
  for (uint32_t first = 0, end = 0; first < table->bucketCount; first = end) {
    end = StepEnd(*table, first);
    result = TakeBucketEntries(&image, table.get(), first, end);
    if (result != kBookOk) return BlockDamaged(result, script, scriptStart);
    result = ops.ApplyBelow(table.get(), end);
    if (result != kBookOk) return FailAfterReading(result, &image, table.get(), end, script, scriptStart);
    table->SortBucketEntries(first, end);
    table->PutBucketEntries(&entries, first, end);
  }
  result = image.Finish();
  if (result != kBookOk) return BlockDamaged(result, script, scriptStart);
  if (!table->FitsImage()) return kBookTooLarge;
  const uint32_t imageSize = static_cast<uint32_t>(table->ImageSize());

  result = entries.Finish();
  if (result != kBookOk) return result;
  PiecedImageSink head(options.pieceSize, PieceWriter::TakeHeadPiece, &writer);
  head.MeterWith(options.meter);
  table->PutImageHead(&head);
  result = head.Finish();
  table.reset();
  if (result != kBookOk) return result;
  return writer.Finish(imageSize, blockSize);
}
