// One zlib stream made of pieces of an image compressed apart, so that they
// can be compressed on several threads at once. Each piece is raw deflate data
// at zlib's default level, primed with (up to) the 32 KiB of the image before
// it as its dictionary, and ends on a byte boundary (a sync flush) or, for the
// last piece, as the stream's final block. Laid end to end in the image's
// order behind kZlibHeader and followed by the Adler-32 of the whole image
// (JoinChecks, StoreZlibTrailer), the pieces make one zlib stream that
// uncompress() reads like any other. One piece holding the whole image gives
// exactly the bytes of one compress() call. docs/formats.md ("Book block")
// draws the stream that the pieces make.
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "stream/heap_block.h"

// The most of the image before a piece that its compression can refer to.
constexpr uint32_t kDeflateDictionarySize = 32 * 1024;

// The stream's first bytes as compress() writes them at the default level:
// deflate with a 32 KiB window, no preset dictionary.
constexpr uint32_t kZlibHeaderSize = 2;
constexpr uint8_t kZlibHeader[kZlibHeaderSize] = {0x78, 0x9C};
// The Adler-32 of the whole image, big-endian.
constexpr uint32_t kZlibTrailerSize = 4;

struct DeflatedPiece {
  HeapBlock data;      // the piece's raw deflate bytes
  uint32_t size = 0;   // how many
  uint32_t check = 1;  // the Adler-32 of the image bytes it holds
};

// The one rule for a deflate() call that fails, given its return: Z_MEM_ERROR
// is kBookOutOfMemory; any other (zlib stopped short, its output full) means
// that the room a bound gave could not hold the data: kBookTooLarge.
BookResult DeflateFailure(int zlibResult);

// Compresses the `size` bytes at `image` as one piece: primed with the
// `dictionarySize` bytes (at most kDeflateDictionarySize) right before
// `image`, which must be the image's own bytes there, and ended with a sync
// flush or, when `last`, as the final block. kBookOk, kBookOutOfMemory, or
// kBookTooLarge when its compressed form would need 4 GiB of room.
// Touches nothing but its arguments, so pieces may be compressed on any
// threads at once.
BookResult DeflatePiece(const uint8_t* image, uint32_t size, uint32_t dictionarySize, bool last, DeflatedPiece* piece);

// The Adler-32 of the image so far (`check`; 1 before its first byte) and of
// the `pieceSize` bytes that follow, whose own Adler-32 is `pieceCheck`.
uint32_t JoinChecks(uint32_t check, uint32_t pieceCheck, uint32_t pieceSize);

// Writes the trailer of a stream whose whole image has the Adler-32 `check`.
void StoreZlibTrailer(uint8_t* out, uint32_t check);
