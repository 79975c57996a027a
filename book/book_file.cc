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
    if (offsets[i] <= INT32_MAX && source->Seek(static_cast<int32_t>(offsets[i]), 0) == 0) {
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
    if (source->Seek(blockStart, 0) == 0 && image >= kMinPiecedImage) {
      PieceOptions pieces;
      pieces.threads = threads;
      pieces.meter = meter;
      return PatchBookBlockInPieces(script, source, target, nullptr, pieces);
    }
  }
  return PatchBookBlock(script, source, target, nullptr, meter);
}

uint64_t MeasureBookImages(ByteStream* source, bool divided) {
  if (!divided) return source->Seek(sizeof kSingleBookMagic, 0) == 0 ? ReadBlockImageSize(source) : 0;
  uint32_t offsets[kSectionCount];
  if (source->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return 0;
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

BookResult Fail(BookResult result, int32_t section, int32_t* failedSection) {
  if (failedSection != nullptr) *failedSection = section;
  return result;
}

}  // namespace

BookResult PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
                            const BookFileOptions* options) {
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
  SkipDividedBookLead(script);

  // Sections are rebuilt on `threads` workers while this thread reads the
  // next ones and writes the finished ones. The script is read strictly in
  // order: each section's records are found by skipping over them and handed
  // to its job as a slice of the script's memory. At most threads + 1 sections
  // are read and not yet written, and the blocks are written in index order,
  // so the file is the same for any thread count (pieced sections aside, see
  // MarkPiecedSections: once every section before one is written, it is
  // rebuilt on this thread, its pieces compressed on the workers). With one
  // thread each section is rebuilt here as it is read, straight from the
  // script.
  int32_t threads = ThreadsToUse(options);
  uint32_t scriptInMemory = 0;
  if (script->RemainingInMemory(&scriptInMemory) == nullptr) threads = 1;
  const int32_t depth = threads == 1 ? 1 : threads + 1 < kSectionCount ? threads + 1 : kSectionCount;
  bool pieced[kSectionCount] = {};
  if (threads > 1) MarkPiecedSections(source, oldOffsets, threads, pieced);
  PieceOptions pieceOptions;
  pieceOptions.threads = threads;
  pieceOptions.meter = options != nullptr ? &options->meter : nullptr;

  // The jobs outlive the pipeline, which waits for every job handed over.
  SectionJobs sections;
  JobPipeline pipeline(RunSectionJob, &sections, threads > 1 ? threads : 0, depth);
  int32_t handed = 0;
  uint32_t newOffsets[kSectionCount];
  uint32_t offset = kFirstSectionOffset;
  int32_t read = 0;  // sections handed over, or about to be rebuilt here
  BookResult unreadable = kBookOk;
  for (int32_t section = 0; section < kSectionCount; ++section) {
    while (unreadable == kBookOk && read < kSectionCount && read - section < depth) {
      if (pieced[read]) {
        if (read == section) ++read;
        break;
      }
      SectionJob& job = sections.jobs[read];
      unreadable = kBookBadBlockSizes;
      if (oldOffsets[read] <= INT32_MAX && source->Seek(static_cast<int32_t>(oldOffsets[read]), 0) == 0) {
        unreadable = ReadBlockFrame(source, &job.frame);
      }
      if (unreadable != kBookOk) break;
      job.imageSize = job.frame.rawSize;
      job.records = script;
      if (threads > 1) {
        const uint8_t* start = script->RemainingInMemory(&scriptInMemory);
        const uint32_t before = static_cast<uint32_t>(script->Tell());
        SkipPatchRecords(script);
        // A reading stream never writes into its block.
        job.recordSlice.Attach(const_cast<uint8_t*>(start), static_cast<uint32_t>(script->Tell()) - before, 1);
        job.records = &job.recordSlice;
      }
      sections.handed[handed++] = read;
      pipeline.Submit();
      ++read;
    }
    // A section that could not be read fails once every section before it
    // has been written: one of them may fail first.
    if (section == read) return Fail(unreadable, section, failedSection);
    newOffsets[section] = offset;
    uint32_t blockSize = 0;
    if (pieced[section]) {
      // Told of its work as it goes.
      BookResult result = kBookBadBlockSizes;
      if (oldOffsets[section] <= INT32_MAX && source->Seek(static_cast<int32_t>(oldOffsets[section]), 0) == 0) {
        result = PatchBookBlockInPieces(script, source, target, &blockSize, pieceOptions);
      }
      if (result != kBookOk) return Fail(result, section, failedSection);
    } else {
      pipeline.Collect();
      SectionJob& job = sections.jobs[section];
      if (job.result != kBookOk) return Fail(job.result, section, failedSection);
      blockSize = job.blockSize;
      const int32_t length = static_cast<int32_t>(blockSize);
      if (target->Write(job.block.get(), length) != length) return Fail(kBookWriteFailed, section, failedSection);
      job.block.reset();
      if (options != nullptr) options->meter.Add(2 * uint64_t{job.imageSize});
    }
    const uint32_t padded = (blockSize + 3) & ~3u;
    for (uint32_t pad = blockSize; pad < padded; ++pad) target->WriteU8(0);
    if (padded > INT32_MAX - offset) return Fail(kBookTooLarge, section, failedSection);
    offset += padded;
    if (options != nullptr) options->meter.SectionWritten(section);
  }
  if (target->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return kBookWriteFailed;
  for (uint32_t entry : newOffsets) target->WriteU32(static_cast<int32_t>(entry));
  return kBookOk;
}

void SkipDividedBookLead(ByteStream* script) { script->ReadU32(); }
