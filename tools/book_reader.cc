#include "tools/book_reader.h"

#include <cstring>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"

namespace {

uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string ReadBlockAt(const std::vector<uint8_t>& bytes, uint32_t offset, const std::string& label, BookFile* book) {
  if (offset > bytes.size() || bytes.size() - offset < kBlockHeaderSize) {
    return label + "book block lies beyond the end of the file";
  }
  MemoryStream stream;
  stream.Attach(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 1);
  stream.Seek(static_cast<int32_t>(offset), 0);
  BookBlockInfo info;
  info.offset = offset;
  info.compressedSize = LoadLe32(bytes.data() + offset);
  info.rawSize = LoadLe32(bytes.data() + offset + 4);
  int32_t result = 0;
  std::unique_ptr<BookTable> table(LoadBookBlock(&stream, &result));
  if (!table) return label + DescribeBookResult(result);
  book->blocks.push_back(std::move(table));
  book->info.push_back(info);
  return "";
}

}  // namespace

const char* LayoutName(BookLayout layout) { return layout == BookLayout::kSingle ? "JoSeKi5" : "JSKDIV1"; }

std::string ParseBookFile(const std::vector<uint8_t>& bytes, BookFile* book) {
  book->blocks.clear();
  book->info.clear();
  if (bytes.size() >= 8 && memcmp(bytes.data(), kSingleBookMagic, 8) == 0) {
    book->layout = BookLayout::kSingle;
    return ReadBlockAt(bytes, 8, "", book);
  }
  if (bytes.size() >= 8 && memcmp(bytes.data(), kDividedBookMagic, 8) == 0) {
    book->layout = BookLayout::kDivided;
    if (bytes.size() < kFirstSectionOffset) return "section table cut short";
    for (int i = 0; i < kSectionCount; ++i) {
      const uint32_t offset = LoadLe32(bytes.data() + kSectionTableOffset + 4 * i);
      std::string error = ReadBlockAt(bytes, offset, "section " + std::to_string(i) + ": ", book);
      if (!error.empty()) return error;
    }
    return "";
  }
  return "not a book file: unknown magic";
}
