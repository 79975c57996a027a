// Reads whole book files ("JoSeKi5" single books and "JSKDIV1" divided books)
// into tables, for the command-line tools.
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

// Parses `bytes` as a book file. Returns an empty string on success, otherwise
// what is wrong, in one short English phrase ("not a book file: unknown magic",
// "section 5: book block is damaged").
std::string ParseBookFile(const std::vector<uint8_t>& bytes, BookFile* book);

// The layout's magic as printed: "JoSeKi5" or "JSKDIV1".
const char* LayoutName(BookLayout layout);
