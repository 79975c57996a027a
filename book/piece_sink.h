// A sink that cuts a book image into pieces of a fixed size, each handed on as
// soon as it is complete, to be compressed apart (deflate_pieces.h).
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "book/image_sink.h"
#include "stream/heap_block.h"

// A piece of an image, as a PiecedImageSink hands it on.
struct ImagePiece {
  HeapBlock bytes;              // `dictionarySize` bytes of the image before the piece, then the piece
  uint32_t dictionarySize = 0;  // up to kDeflateDictionarySize
  uint32_t size = 0;
  int32_t index = 0;   // 0, 1, ... in the order cut
  bool final = false;  // the sink's last piece, handed on by Finish

  const uint8_t* data() const { return bytes.get() + dictionarySize; }
};

// Takes a piece from a sink; a failure stops the sink, whose Finish returns it.
typedef BookResult (*PieceTaker)(void* context, ImagePiece* piece);

class PiecedImageSink : public ImageSink {
 public:
  // Into pieces of exactly `pieceSize` bytes (at least 1), the last one 1 to
  // `pieceSize` bytes long (or empty when no byte came), each handed to
  // `taker` with `context` as soon as it is complete; the meter is told of
  // each piece as it is handed on.
  PiecedImageSink(uint32_t pieceSize, PieceTaker taker, void* context);

  void Put(const uint8_t* data, uint32_t size) override;

  // Hands on the last piece: kBookOk, kBookOutOfMemory or the taker's
  // failure. A second Finish hands on nothing.
  BookResult Finish();

 private:
  void Flush() override { CutPieces(false); }
  // Hands on every complete piece but one that is not full (Finish: every
  // piece), and sets up the next piece's buffer behind its dictionary.
  void CutPieces(bool finishing);

  PieceTaker taker_;
  void* takerContext_;
  uint32_t pieceSize_;
  // The dictionary, then the piece being filled, then room for the most that
  // one Room can run past it.
  HeapBlock window_;
  uint32_t dictionarySize_ = 0;
  int32_t pieceIndex_ = 0;
};
