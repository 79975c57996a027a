/*
 * Turns book files into loaded tables, reporting each failure as a short phrase and success as an
 * empty string. LocateBookBlocks recognises the layout and gathers the block offsets;
 * LoadBookBlockAt then reads one block from bytes in memory, and ParseBookFile chains the two over
 * a whole file. BookFileBlocks takes the same path with only the file's head in memory: its Load
 * relies on the stream, size and offsets that a successful Open left behind.
 */
#include "tools/book_reader.h"

#include <cstring>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"
#include "tools/book_gen.h"

const char* LayoutName(BookLayout layout) { return layout == BookLayout::kSingle ? "JoSeKi5" : "JSKDIV1"; }

std::string BlockLabel(BookLayout layout, size_t index) {
  return layout == BookLayout::kSingle ? std::string("block") : "section " + std::to_string(index);
}

// The length test comes first because each memcmp reads 8 bytes; shorter input is simply not a
// book.
bool HasBookMagic(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 8 &&
         (memcmp(bytes.data(), kSingleBookMagic, 8) == 0 || memcmp(bytes.data(), kDividedBookMagic, 8) == 0);
}

std::string LocateBookBlocks(const std::vector<uint8_t>& bytes, BookLayout* layout, std::vector<uint32_t>* offsets) {
  offsets->clear();
  if (bytes.size() > kMaxRawSize) return "book file of 2 GiB or more";
  if (bytes.size() >= 8 && memcmp(bytes.data(), kSingleBookMagic, 8) == 0) {
    *layout = BookLayout::kSingle;
    offsets->push_back(8);
    return "";
  }
  if (bytes.size() >= 8 && memcmp(bytes.data(), kDividedBookMagic, 8) == 0) {
    *layout = BookLayout::kDivided;
    if (bytes.size() < kFirstSectionOffset) return "section table cut short";
    for (int i = 0; i < kSectionCount; ++i) offsets->push_back(LoadLe32(bytes.data() + kSectionTableOffset + 4 * i));
    // Only the first offset is checked here; each offset is checked against the file's end when
    // its block is loaded. The offsets stay filled in on this error, so callers must go by the
    // returned text.
    if ((*offsets)[0] < kFirstSectionOffset) return DescribeBookResult(kBookBadSectionTable);
    return "";
  }
  return "not a book file: unknown magic";
}

// Defined here rather than in the header, which only declares FileStream: unique_ptr needs the
// complete type to delete it.
BookFileBlocks::BookFileBlocks() = default;
BookFileBlocks::~BookFileBlocks() = default;

std::string BookFileBlocks::Open(const std::string& path) {
  offsets_.clear();
  file_.reset(OpenFileStream(path.c_str(), kForReading));
  if (!file_) return "cannot be read";
  size_ = RemainingBytes(file_.get());
  if (size_ < 0) return "cannot be read";
  // The head of either layout: the magic and, for a divided book, its table.
  std::vector<uint8_t> head(size_ < kFirstSectionOffset ? static_cast<size_t>(size_) : kFirstSectionOffset);
  // A file shorter than the full head gives a shorter one, so 5 bytes reach LocateBookBlocks as 5
  // bytes and end as an unknown magic, not as a failed read.
  if (file_->Read(head.data(), static_cast<int32_t>(head.size())) != static_cast<int32_t>(head.size())) {
    return "cannot be read";
  }
  // LocateBookBlocks sees only the head's length, so its own size limit cannot catch a large file;
  // the real size is tested here.
  if (size_ > kMaxRawSize) return "book file of 2 GiB or more";
  return LocateBookBlocks(head, &layout_, &offsets_);
}

// The index is not checked: it must be below count(), after an Open that succeeded.
std::string BookFileBlocks::Load(size_t index, std::unique_ptr<BookTable>* table) {
  const uint32_t offset = offsets_[index];
  if (offset > size_ || size_ - offset < kBlockHeaderSize ||
      file_->Seek(static_cast<int32_t>(offset), kSeekFromStart) != 0) {
    return "book block lies beyond the end of the file";
  }
  BookResult result = kBookOk;
  table->reset(LoadBookBlock(file_.get(), &result));
  return *table ? "" : DescribeBookResult(result);
}

bool FileHasBookMagic(const std::string& path) {
  std::unique_ptr<FileStream> file(OpenFileStream(path.c_str(), kForReading));
  std::vector<uint8_t> magic(8);
  return file && file->Read(magic.data(), 8) == 8 && HasBookMagic(magic);
}

std::string LoadBookBlockAt(const std::vector<uint8_t>& bytes, uint32_t offset, std::unique_ptr<BookTable>* table,
                            BookBlockInfo* info) {
  if (bytes.size() > kMaxRawSize) return "book file of 2 GiB or more";
  // Comparing first keeps the unsigned subtraction from wrapping: with offset 100 in 40 bytes, 40
  // - 100 would become a huge number and pass the second test.
  if (offset > bytes.size() || bytes.size() - offset < kBlockHeaderSize) {
    return "book block lies beyond the end of the file";
  }
  MemoryStream stream;
  // Attach takes a writable pointer, hence the cast; the stream is opened for reading.
  stream.Attach(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), kForReading);
  stream.Seek(static_cast<int32_t>(offset), kSeekFromStart);
  // Filled before the block is loaded, so the caller has the framing even when loading fails.
  if (info != nullptr) {
    info->offset = offset;
    info->compressedSize = LoadLe32(bytes.data() + offset);
    info->rawSize = LoadLe32(bytes.data() + offset + 4);
  }
  BookResult result = kBookOk;
  table->reset(LoadBookBlock(&stream, &result));
  return *table ? "" : DescribeBookResult(result);
}

// Stops at the first bad block; the blocks before it stay in `book`, with `blocks` and `info`
// still matching index by index.
std::string ParseBookFile(const std::vector<uint8_t>& bytes, BookFile* book) {
  book->blocks.clear();
  book->info.clear();
  std::vector<uint32_t> offsets;
  std::string error = LocateBookBlocks(bytes, &book->layout, &offsets);
  if (!error.empty()) return error;
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::unique_ptr<BookTable> table;
    BookBlockInfo info;
    error = LoadBookBlockAt(bytes, offsets[i], &table, &info);
    if (!error.empty()) return book->layout == BookLayout::kSingle ? error : BlockLabel(book->layout, i) + ": " + error;
    book->blocks.push_back(std::move(table));
    book->info.push_back(info);
  }
  return "";
}

std::vector<std::vector<uint8_t>> BookFileImages(const std::vector<uint8_t>& bytes) {
  BookFile book;
  std::vector<std::vector<uint8_t>> images;
  if (!ParseBookFile(bytes, &book).empty()) return images;
  for (const auto& table : book.blocks) images.push_back(BookImageBytes(*table));
  return images;
}
