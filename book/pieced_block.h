// A block rebuilt with its new image compressed in pieces on several threads
// (deflate_pieces.h) while its old block is still being read. Most of a book
// image is its entry records, and a node's new entries depend only on its old
// ones and its patch records: they are patched, sorted and cut into pieces
// bucket by bucket as the old block's entries come in, and compressed at once.
// The image's head (header, bucket and node records), whose counts are known
// only once every bucket is patched, is cut and compressed last, and written
// first. The book is the one PatchBookBlock makes; its zlib data differs from
// one compress() call's by a few bytes per piece, and not at all with the
// number of threads.
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"

class ByteStream;

// Image bytes per piece.
constexpr uint32_t kImagePieceSize = 256 * 1024;
// An image smaller than this gains too little from pieces to be worth them.
constexpr uint64_t kMinPiecedImage = 4 * uint64_t{kImagePieceSize};

struct PieceOptions {
  // Threads that compress pieces while the calling one reads the old block
  // and cuts the new image; 1 or less: each piece is compressed on the
  // calling thread as it is cut.
  int32_t threads = 1;
  uint32_t pieceSize = kImagePieceSize;
  // Told of the old image's bytes as they are read and of the new image's as
  // they are cut, on the calling thread (may be null).
  const WorkMeter* meter = nullptr;
};

// PatchBookBlock (book_block.h), with the same arguments, results and
// promises: the script is read up to the list's terminator, nothing of it
// when the old block is damaged, and nothing is written to the target unless
// the whole new block is. It holds the table, the compressed entry pieces
// until the head's are written, and threads + 1 pieces in the workers' hands.
BookResult PatchBookBlockInPieces(ByteStream* script, ByteStream* source, ByteStream* target, uint32_t* blockSize,
                                  const PieceOptions& options);
