#include "book/book_file.h"

#include <utility>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "book/parallel_jobs.h"
#include "book/pieced_block.h"
#include "stream/byte_stream.h"

namespace {

int32_t ThreadsToUse(const BookFileOptions* options) {
  if (options == nullptr) return 1;
  const int32_t threads = options->threads <= 0 ? CountProcessors() : options->threads;
  return threads < kMaxJobs ? threads : kMaxJobs;
}

// The image size of each old section, as its block's sizes say (0 where they
// do not hold); returns their sum. `source` is left anywhere.
uint64_t MeasureSections(ByteStream* source, const uint32_t* offsets, uint64_t* images) {
  uint64_t total = 0;
  for (int i = 0; i < kSectionCount; ++i) {
    images[i] = 0;
    if (offsets[i] <= INT32_MAX && source->Seek(static_cast<int32_t>(offsets[i]), kSeekFromStart) == 0) {
      images[i] = ReadBlockImageSize(source);
    }
    total += images[i];
  }
  return total;
}

}  // namespace

BookResult PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target, const BookFileOptions* options) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kSingleBookMagic, sizeof kSingleBookMagic) != sizeof kSingleBookMagic) return kBookWriteFailed;
  const WorkMeter* meter = options != nullptr ? &options->meter : nullptr;
  const int32_t threads = ThreadsToUse(options);
  if (threads > 1) {
    const int32_t blockStart = source->Tell();
    const uint64_t image = ReadBlockImageSize(source);
    if (source->Seek(blockStart, kSeekFromStart) == 0 && image >= kMinPiecedImage) {
      PieceOptions pieces;
      pieces.threads = threads;
      pieces.meter = meter;
      return PatchBookBlockInPieces(script, source, target, nullptr, pieces);
    }
  }
  return PatchBookBlock(script, source, target, nullptr, meter);
}

uint64_t MeasureBookImages(ByteStream* source, bool divided) {
  if (!divided) return source->Seek(sizeof kSingleBookMagic, kSeekFromStart) == 0 ? ReadBlockImageSize(source) : 0;
  uint32_t offsets[kSectionCount];
  if (source->Seek(static_cast<int32_t>(kSectionTableOffset), kSeekFromStart) != 0) return 0;
  for (uint32_t& offset : offsets) offset = static_cast<uint32_t>(source->ReadU32());
  uint64_t images[kSectionCount];
  return MeasureSections(source, offsets, images);
}

namespace {

// One section's work: its old block and its patch records in, its new block
// out.
struct SectionJob {
  BlockFrame frame;
  uint32_t imageSize = 0;         // the old block's raw size
  MemoryStream recordSlice;       // the section's records, when the script is in memory
  ByteStream* records = nullptr;  // recordSlice, or the script itself
  HeapBlock block;
  uint32_t blockSize = 0;
  BookResult result = kBookOk;
};

// The sections handed to the workers, in the order handed over.
struct SectionJobs {
  SectionJob jobs[kSectionCount];
  int32_t handed[kSectionCount];  // the section of each job handed over
};

void RunSectionJob(void* context, int32_t index) {
  SectionJobs& sections = *static_cast<SectionJobs*>(context);
  SectionJob& job = sections.jobs[sections.handed[index]];
  job.result = RebuildBlock(std::move(job.frame), job.records, &job.block, &job.blockSize);
}

// Sections larger than one thread's share of the whole book would hold up
// the others' end on one thread: they are rebuilt one at a time, with their
// images compressed in pieces on every thread.
void MarkPiecedSections(ByteStream* source, const uint32_t* offsets, int32_t threads, bool* pieced) {
  uint64_t images[kSectionCount];
  const uint64_t total = MeasureSections(source, offsets, images);
  for (int i = 0; i < kSectionCount; ++i) {
    pieced[i] = images[i] >= kMinPiecedImage && images[i] * static_cast<uint32_t>(threads) > total;
  }
}

// Moves `source` to the old block at `offset`: false when it cannot stand
// there.
bool SeekSection(ByteStream* source, uint32_t offset) {
  return offset <= INT32_MAX && source->Seek(static_cast<int32_t>(offset), kSeekFromStart) == 0;
}

// The framing: reads the old section table into `oldOffsets` and writes the
// new file's magic and a table to be filled in at the end. kBookOk,
// kBookWriteFailed or kBookBadSectionTable.
BookResult BeginDividedBook(ByteStream* source, ByteStream* target, uint32_t* oldOffsets) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kDividedBookMagic, sizeof kDividedBookMagic) != sizeof kDividedBookMagic) return kBookWriteFailed;
  for (int i = 0; i < kSectionCount; ++i) {
    oldOffsets[i] = static_cast<uint32_t>(source->ReadU32());
    target->WriteU32(0);  // placeholder, filled in at the end
  }
  // Section 0 inside the magic or the table would overwrite them.
  return oldOffsets[0] < kFirstSectionOffset ? kBookBadSectionTable : kBookOk;
}

// Pads a section's block of `blockSize` bytes with zeros to a multiple of 4
// and moves `*offset` past it: kBookOk, or kBookTooLarge when the file would
// reach 2 GiB.
BookResult PadSection(ByteStream* target, uint32_t blockSize, uint32_t* offset) {
  const uint32_t padded = (blockSize + 3) & ~3u;
  for (uint32_t pad = blockSize; pad < padded; ++pad) target->WriteU8(0);
  if (padded > INT32_MAX - *offset) return kBookTooLarge;
  *offset += padded;
  return kBookOk;
}

// Writes the new section table over its placeholder: kBookOk or
// kBookWriteFailed.
BookResult EndDividedBook(ByteStream* target, const uint32_t* newOffsets) {
  if (target->Seek(static_cast<int32_t>(kSectionTableOffset), kSeekFromStart) != 0) return kBookWriteFailed;
  for (int i = 0; i < kSectionCount; ++i) target->WriteU32(static_cast<int32_t>(newOffsets[i]));
  return kBookOk;
}

// The sections' new blocks, one after another in index order. They are
// rebuilt on `threads` workers while the calling thread reads the next ones
// and writes the finished ones. The script is read strictly in order: each
// section's records are found by skipping over them and handed to its job as
// a slice of the script's memory. At most threads + 1 sections are read and
// not yet written, and the blocks are written in index order, so the file is
// the same for any thread count (pieced sections aside, see
// MarkPiecedSections: once every section before one is written, it is rebuilt
// on the calling thread, its pieces compressed on the workers). With one
// thread each section is rebuilt as it is read, straight from the script.
class SectionRebuild {
 public:
  SectionRebuild(ByteStream* script, ByteStream* source, ByteStream* target, const uint32_t* oldOffsets,
                 const BookFileOptions* options)
      : script_(script),
        source_(source),
        target_(target),
        oldOffsets_(oldOffsets),
        meter_(options != nullptr ? &options->meter : nullptr),
        threads_(ThreadsFor(script, options)),
        depth_(threads_ == 1                  ? 1
               : threads_ + 1 < kSectionCount ? threads_ + 1
                                              : kSectionCount),
        pipeline_(RunSectionJob, &sections_, threads_ > 1 ? threads_ : 0, depth_) {
    if (threads_ > 1) MarkPiecedSections(source, oldOffsets, threads_, pieced_);
    pieceOptions_.threads = threads_;
    pieceOptions_.meter = meter_;
  }

  // Writes section `section`'s new block, every one before it written, and
  // gives its length: kBookOk or the section's failure.
  BookResult WriteSection(int32_t section, uint32_t* blockSize) {
    ReadAhead(section);
    // A section that could not be read fails once every section before it
    // has been written: one of them may fail first.
    if (section == read_) return unreadable_;
    return pieced_[section] ? WritePieced(section, blockSize) : WriteRebuilt(section, blockSize);
  }

 private:
  static int32_t ThreadsFor(ByteStream* script, const BookFileOptions* options) {
    uint32_t inMemory = 0;
    return script->RemainingInMemory(&inMemory) == nullptr ? 1 : ThreadsToUse(options);
  }

  // Hands sections over until `depth_` of them from `section` on are in the
  // workers' hands, stopping short of a pieced one (counted as read once its
  // turn has come) or one that cannot be read.
  void ReadAhead(int32_t section) {
    while (unreadable_ == kBookOk && read_ < kSectionCount && read_ - section < depth_) {
      if (pieced_[read_]) {
        if (read_ == section) ++read_;
        return;
      }
      unreadable_ = HandOver(read_);
      if (unreadable_ != kBookOk) return;
      ++read_;
    }
  }

  // Reads section `index`'s old block and finds its records, then hands
  // them to the workers.
  BookResult HandOver(int32_t index) {
    SectionJob& job = sections_.jobs[index];
    if (!SeekSection(source_, oldOffsets_[index])) return kBookBadBlockSizes;
    const BookResult read = ReadBlockFrame(source_, &job.frame);
    if (read != kBookOk) return read;
    job.imageSize = job.frame.rawSize;
    job.records = script_;
    if (threads_ > 1) {
      uint32_t inMemory = 0;
      const uint8_t* start = script_->RemainingInMemory(&inMemory);
      const uint32_t before = static_cast<uint32_t>(script_->Tell());
      SkipPatchRecords(script_);
      // A reading stream never writes into its block.
      job.recordSlice.Attach(const_cast<uint8_t*>(start), static_cast<uint32_t>(script_->Tell()) - before, kForReading);
      job.records = &job.recordSlice;
    }
    sections_.handed[handed_++] = index;
    pipeline_.Submit();
    return kBookOk;
  }

  // A large section, rebuilt here from the script with its pieces compressed
  // on the workers; told of its work as it goes.
  BookResult WritePieced(int32_t section, uint32_t* blockSize) {
    if (!SeekSection(source_, oldOffsets_[section])) return kBookBadBlockSizes;
    return PatchBookBlockInPieces(script_, source_, target_, blockSize, pieceOptions_);
  }

  // A section rebuilt by a worker: its block once the worker is done.
  BookResult WriteRebuilt(int32_t section, uint32_t* blockSize) {
    pipeline_.Collect();
    SectionJob& job = sections_.jobs[section];
    if (job.result != kBookOk) return job.result;
    *blockSize = job.blockSize;
    const int32_t length = static_cast<int32_t>(job.blockSize);
    if (target_->Write(job.block.get(), length) != length) return kBookWriteFailed;
    job.block.reset();
    if (meter_ != nullptr) meter_->Add(2 * uint64_t{job.imageSize});
    return kBookOk;
  }

  ByteStream* script_;
  ByteStream* source_;
  ByteStream* target_;
  const uint32_t* oldOffsets_;
  const WorkMeter* meter_;
  int32_t threads_;
  int32_t depth_;
  bool pieced_[kSectionCount] = {};
  PieceOptions pieceOptions_;
  int32_t handed_ = 0;
  int32_t read_ = 0;  // sections handed over, or about to be rebuilt here
  BookResult unreadable_ = kBookOk;
  SectionJobs sections_;
  // Last, so that it waits for every job handed over before the jobs go.
  JobPipeline pipeline_;
};

BookResult Fail(BookResult result, int32_t section, int32_t* failedSection) {
  if (failedSection != nullptr) *failedSection = section;
  return result;
}

}  // namespace

BookResult PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
                            const BookFileOptions* options) {
  uint32_t oldOffsets[kSectionCount];
  const BookResult begun = BeginDividedBook(source, target, oldOffsets);
  if (begun != kBookOk) return begun;
  SkipDividedBookLead(script);
  SectionRebuild sections(script, source, target, oldOffsets, options);
  uint32_t newOffsets[kSectionCount];
  uint32_t offset = kFirstSectionOffset;
  for (int32_t section = 0; section < kSectionCount; ++section) {
    newOffsets[section] = offset;
    uint32_t blockSize = 0;
    BookResult result = sections.WriteSection(section, &blockSize);
    if (result == kBookOk) result = PadSection(target, blockSize, &offset);
    if (result != kBookOk) return Fail(result, section, failedSection);
    if (options != nullptr) options->meter.SectionWritten(section);
  }
  return EndDividedBook(target, newOffsets);
}

void SkipDividedBookLead(ByteStream* script) { script->ReadU32(); }
