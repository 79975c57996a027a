#include "book/book_file.h"

#include <utility>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "book/parallel_jobs.h"
#include "stream/byte_stream.h"

int32_t PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target) {
  uint8_t oldMagic[8];
  source->Read(oldMagic, sizeof oldMagic);
  if (target->Write(kSingleBookMagic, sizeof kSingleBookMagic) != sizeof kSingleBookMagic) return kBookWriteFailed;
  const int32_t written = PatchBookBlock(script, source, target);
  return written < 0 ? written : kBookOk;
}

namespace {

// One section's work: its old block and its patch records in, its new block
// out.
struct SectionJob {
  BlockFrame frame;
  MemoryStream recordSlice;         // the section's records, when the script is in memory
  ByteStream* records = nullptr;    // recordSlice, or the script itself
  HeapBlock block;
  uint32_t blockSize = 0;
  int32_t result = kBookOk;
};

void RunSectionJob(void* context, int32_t index) {
  SectionJob& job = static_cast<SectionJob*>(context)[index];
  job.result = RebuildBlock(std::move(job.frame), job.records, &job.block, &job.blockSize);
}

int32_t Fail(int32_t result, int32_t section, int32_t* failedSection) {
  if (failedSection != nullptr) *failedSection = section;
  return result;
}

}  // namespace

int32_t PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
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

  // Sections are rebuilt in waves of `threads` at a time. The script is read
  // strictly in order: each section's records are found by skipping over them
  // and handed to its job as a slice of the script's memory. The blocks are
  // written in index order, so the file is the same for any thread count.
  int32_t threads = options == nullptr ? 1 : options->threads <= 0 ? CountProcessors() : options->threads;
  MemoryStream* memoryScript = dynamic_cast<MemoryStream*>(script);
  if (memoryScript == nullptr || threads < 1) threads = 1;
  if (threads > kSectionCount) threads = kSectionCount;

  uint32_t newOffsets[kSectionCount];
  uint32_t offset = kFirstSectionOffset;
  for (int32_t wave = 0; wave < kSectionCount; wave += threads) {
    SectionJob jobs[kSectionCount];
    int32_t count = kSectionCount - wave < threads ? kSectionCount - wave : threads;
    int32_t pendingSection = -1, pendingResult = kBookOk;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t section = wave + j;
      int32_t result = kBookBadBlockSizes;
      if (oldOffsets[section] <= INT32_MAX && source->Seek(static_cast<int32_t>(oldOffsets[section]), 0) == 0) {
        result = ReadBlockFrame(source, &jobs[j].frame);
      }
      if (result != kBookOk) {
        // The sections before it in this wave still run: one of them may fail
        // first in index order.
        pendingSection = section;
        pendingResult = result;
        count = j;
        break;
      }
      if (memoryScript != nullptr && threads > 1) {
        const uint32_t start = memoryScript->position;
        SkipPatchRecords(memoryScript);
        jobs[j].recordSlice.Attach(memoryScript->buffer + start, memoryScript->position - start, 1);
        jobs[j].records = &jobs[j].recordSlice;
      } else {
        jobs[j].records = script;
      }
    }
    if (count > 1) {
      RunJobs(RunSectionJob, jobs, count);
    } else if (count == 1) {
      RunSectionJob(jobs, 0);
    }
    for (int32_t j = 0; j < count; ++j) {
      const int32_t section = wave + j;
      if (jobs[j].result != kBookOk) return Fail(jobs[j].result, section, failedSection);
      newOffsets[section] = offset;
      const int32_t length = static_cast<int32_t>(jobs[j].blockSize);
      if (target->Write(jobs[j].block.get(), length) != length) return Fail(kBookWriteFailed, section, failedSection);
      jobs[j].block.reset();
      const uint32_t padded = (jobs[j].blockSize + 3) & ~3u;
      for (uint32_t pad = jobs[j].blockSize; pad < padded; ++pad) target->WriteU8(0);
      if (padded > INT32_MAX - offset) return Fail(kBookTooLarge, section, failedSection);
      offset += padded;
      if (options != nullptr && options->onSection != nullptr) options->onSection(options->context, section);
    }
    if (pendingSection >= 0) return Fail(pendingResult, pendingSection, failedSection);
  }
  if (target->Seek(static_cast<int32_t>(kSectionTableOffset), 0) != 0) return kBookWriteFailed;
  for (uint32_t entry : newOffsets) target->WriteU32(static_cast<int32_t>(entry));
  return kBookOk;
}
