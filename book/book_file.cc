#include "book/book_file.h"

#include <utility>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "book/parallel_jobs.h"
#include "stream/byte_stream.h"

BookResult PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target, const BookFileOptions* options) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kSingleBookMagic, sizeof kSingleBookMagic) != sizeof kSingleBookMagic) return kBookWriteFailed;
  return PatchBookBlock(script, source, target, nullptr, options != nullptr ? &options->meter : nullptr);
}

uint64_t MeasureBookImages(ByteStream* source, bool divided) {
  if (!divided) return source->Seek(sizeof kSingleBookMagic, 0) == 0 ? ReadBlockImageSize(source) : 0;
  uint32_t offsets[kSectionCount];
  if (source->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return 0;
  for (uint32_t& offset : offsets) offset = static_cast<uint32_t>(source->ReadU32());
  uint64_t total = 0;
  for (const uint32_t offset : offsets) {
    if (offset <= INT32_MAX && source->Seek(static_cast<int32_t>(offset), 0) == 0) total += ReadBlockImageSize(source);
  }
  return total;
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

void RunSectionJob(void* context, int32_t index) {
  SectionJob& job = static_cast<SectionJob*>(context)[index];
  job.result = RebuildBlock(std::move(job.frame), job.records, &job.block, &job.blockSize);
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
  script->ReadU32();  // the leading value carries nothing

  // Sections are rebuilt on `threads` workers while this thread reads the
  // next ones and writes the finished ones. The script is read strictly in
  // order: each section's records are found by skipping over them and handed
  // to its job as a slice of the script's memory. At most threads + 1 sections
  // are read and not yet written, and the blocks are written in index order,
  // so the file is the same for any thread count. With one thread each section
  // is rebuilt here as it is read, straight from the script.
  int32_t threads = options == nullptr ? 1 : options->threads <= 0 ? CountProcessors() : options->threads;
  uint32_t scriptInMemory = 0;
  if (script->RemainingInMemory(&scriptInMemory) == nullptr) threads = 1;
  if (threads > kSectionCount) threads = kSectionCount;
  const int32_t depth = threads == 1 ? 1 : threads + 1 < kSectionCount ? threads + 1 : kSectionCount;

  // The jobs outlive the pipeline, which waits for every job handed over.
  SectionJob jobs[kSectionCount];
  JobPipeline pipeline(RunSectionJob, jobs, threads > 1 ? threads : 0, depth);
  uint32_t newOffsets[kSectionCount];
  uint32_t offset = kFirstSectionOffset;
  int32_t read = 0;  // sections handed over
  BookResult unreadable = kBookOk;
  for (int32_t section = 0; section < kSectionCount; ++section) {
    while (unreadable == kBookOk && read < kSectionCount && read - section < depth) {
      SectionJob& job = jobs[read];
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
      pipeline.Submit();
      ++read;
    }
    // A section that could not be read fails once every section before it
    // has been written: one of them may fail first.
    if (section == read) return Fail(unreadable, section, failedSection);
    pipeline.Collect();
    SectionJob& job = jobs[section];
    if (job.result != kBookOk) return Fail(job.result, section, failedSection);
    newOffsets[section] = offset;
    const int32_t length = static_cast<int32_t>(job.blockSize);
    if (target->Write(job.block.get(), length) != length) return Fail(kBookWriteFailed, section, failedSection);
    job.block.reset();
    const uint32_t padded = (job.blockSize + 3) & ~3u;
    for (uint32_t pad = job.blockSize; pad < padded; ++pad) target->WriteU8(0);
    if (padded > INT32_MAX - offset) return Fail(kBookTooLarge, section, failedSection);
    offset += padded;
    if (options != nullptr) {
      options->meter.Add(2 * uint64_t{job.imageSize});
      if (options->onSection != nullptr) options->onSection(options->context, section);
    }
  }
  if (target->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return kBookWriteFailed;
  for (uint32_t entry : newOffsets) target->WriteU32(static_cast<int32_t>(entry));
  return kBookOk;
}
