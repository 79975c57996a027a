// Results of the book operations. Every failure is negative.
#pragma once

#include <cstdint>

enum BookResult : int32_t {
  kBookOk = 0,
  // The old block does not uncompress, its image does not load, or its sizes
  // are impossible for the data that is there.
  kBookDamagedBlock = -1,
  // The target took fewer bytes than were written to it.
  kBookWriteFailed = -2,
  // A patch entry is cut short by the end of the script.
  kBookDamagedPatch = -3,
  // The patched table exceeds what an image can carry: more than 255 entries
  // in a node, more than 65,535 nodes in a bucket, or an image of 4 GiB or more.
  kBookTooLarge = -4,
  kBookOutOfMemory = -5,
  // A divided book's section table puts section 0 inside the file's header.
  kBookBadSectionTable = -6,
  // A block's compressed size is beyond the data that is there, or its raw size
  // is impossible for its compressed size.
  kBookBadBlockSizes = -7,
  // A buffer given for an image is smaller than the image.
  kBookBufferTooSmall = -8,
};

// A short English description of a BookResult, for messages at the edges.
const char* DescribeBookResult(int32_t result);
