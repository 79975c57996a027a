// Reads book files ("JoSeKi5" single books and "JSKDIV1" divided books) into
// tables, for the command-line tools: all blocks at once, or one block at a
// time for large books.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "book/book_table.h"

enum class BookLayout { kSingle, kDivided };

struct BookBlockInfo {
  uint32_t offset = 0;          // where the block starts in the file
  uint32_t compressedSize = 0;  // as its header says
  uint32_t rawSize = 0;
};

struct BookFile {
  BookLayout layout = BookLayout::kSingle;
  std::vector<std::unique_ptr<BookTable>> blocks;  // 1 or 64
  std::vector<BookBlockInfo> info;
};

// Finds the layout and where each block starts (1 or 64 offsets, in section
// order), without reading the blocks. Returns an empty string on success,
// otherwise what is wrong, in one short English phrase ("not a book file:
// unknown magic").
std::string LocateBookBlocks(const std::vector<uint8_t>& bytes, BookLayout* layout, std::vector<uint32_t>* offsets);

// Loads the block at `offset` into `*table`, its framing into `*info` (may be
// null). "" on success, otherwise what is wrong ("book block is damaged").
std::string LoadBookBlockAt(const std::vector<uint8_t>& bytes, uint32_t offset, std::unique_ptr<BookTable>* table,
                            BookBlockInfo* info);

// Parses `bytes` as a whole book file. "" on success, otherwise what is wrong
// ("section 5: book block is damaged").
std::string ParseBookFile(const std::vector<uint8_t>& bytes, BookFile* book);

// The image of each block of a book file, in order, as loaded: the books it
// holds, whatever their compressed bytes. Empty when the file does not parse.
std::vector<std::vector<uint8_t>> BookFileImages(const std::vector<uint8_t>& bytes);

class FileStream;

// A book file read one block at a time straight from the disk, so that a large
// book never lies in memory whole.
class BookFileBlocks {
 public:
  BookFileBlocks();
  ~BookFileBlocks();
  // Opens `path` (bytes as the engine's file calls take them) and reads the
  // layout and the block offsets. "" on success, otherwise what is wrong.
  std::string Open(const std::string& path);
  BookLayout layout() const { return layout_; }
  size_t count() const { return offsets_.size(); }
  // Loads block `index` (0 to count() - 1). "" on success, otherwise what is
  // wrong, without the block's label.
  std::string Load(size_t index, std::unique_ptr<BookTable>* table);

 private:
  std::unique_ptr<FileStream> file_;
  int64_t size_ = 0;
  BookLayout layout_ = BookLayout::kSingle;
  std::vector<uint32_t> offsets_;
};

// True when `bytes` (a whole file, or its start), or the file at `path`,
// start with either book magic.
bool HasBookMagic(const std::vector<uint8_t>& bytes);
bool FileHasBookMagic(const std::string& path);

// The layout's magic as printed: "JoSeKi5" or "JSKDIV1".
const char* LayoutName(BookLayout layout);

// "block" for a single book's block, "section N" for a divided book's.
std::string BlockLabel(BookLayout layout, size_t index);
