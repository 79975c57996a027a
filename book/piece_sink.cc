/*
 * Collects image bytes in a window and hands them to a callback as pieces of a fixed size, each
 * preceded by the image bytes that serve as its dictionary. A full window leads to CutPieces
 * through Flush, and Finish calls it once more for the last piece. The first failure stays in
 * result_, stops further pieces and is what Finish returns.
 */
#include "book/piece_sink.h"

#include <cstring>
#include <utility>

#include "book/deflate_pieces.h"

PiecedImageSink::PiecedImageSink(uint32_t pieceSize, PieceTaker taker, void* context)
    : taker_(taker), takerContext_(context), pieceSize_(pieceSize < 1 ? 1 : pieceSize) {
  window_ = AllocateBlock(size_t{pieceSize_} + kMaxRoom);
  if (!window_) {
    result_ = kBookOutOfMemory;
    Discard();
    return;
  }
  SetWindow(window_.get(), window_.get() + pieceSize_ + kMaxRoom);
}

void PiecedImageSink::CutPieces(bool finishing) {
  if (result_ != kBookOk) {
    Discard();
    return;
  }
  // What one Room runs past the piece goes on into the next piece.
  uint8_t* piece = window_.get() + dictionarySize_;
  uint32_t filled = static_cast<uint32_t>(next_ - piece);
  // An exactly full piece is held back until more bytes come or Finish is called, since only then
  // is it known whether it is the final one. With pieces of 100 bytes and 130 filled, 100 are
  // handed on and 30 start the next piece.
  while (result_ == kBookOk && (filled > pieceSize_ || finishing)) {
    const bool final = filled <= pieceSize_;
    const uint32_t size = final ? filled : pieceSize_;
    HeapBlock nextWindow;
    uint32_t nextDictionary = 0;
    if (!final) {
      const uint32_t before = dictionarySize_ + size;
      nextDictionary = before < kDeflateDictionarySize ? before : kDeflateDictionarySize;
      nextWindow = AllocateBlock(size_t{nextDictionary} + pieceSize_ + kMaxRoom);
      if (!nextWindow) {
        result_ = kBookOutOfMemory;
        break;
      }
      // Copies the dictionary and the bytes past the cut together, as they lie side by side. This
      // has to happen before the old window is moved into the piece and leaves with it.
      memcpy(nextWindow.get(), piece + size - nextDictionary, nextDictionary + (filled - size));
    }
    ImagePiece handed;
    handed.bytes = std::move(window_);
    handed.dictionarySize = dictionarySize_;
    handed.size = size;
    handed.index = pieceIndex_++;
    handed.final = final;
    if (meter_ != nullptr) meter_->Add(size);
    const BookResult taken = taker_(takerContext_, &handed);
    if (taken != kBookOk) result_ = taken;
    if (final) break;
    window_ = std::move(nextWindow);
    dictionarySize_ = nextDictionary;
    piece = window_.get() + dictionarySize_;
    filled -= size;
    SetWindow(piece + filled, piece + pieceSize_ + kMaxRoom);
  }
  if (result_ != kBookOk || finishing) Discard();
}

void PiecedImageSink::Put(const uint8_t* data, uint32_t size) {
  while (size > 0) {
    if (next_ == end_) Flush();
    const uint32_t room = static_cast<uint32_t>(end_ - next_);
    const uint32_t now = room < size ? room : size;
    memcpy(next_, data, now);
    next_ += now;
    data += now;
    size -= now;
  }
}

BookResult PiecedImageSink::Finish() {
  // The last piece takes the window with it.
  if (window_) CutPieces(true);
  return result_;
}
