#include "book/image_sink.h"

#include <cstring>
#include <utility>

#include "book/book_format.h"
#include "book/book_result.h"
#include "book/deflate_pieces.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

namespace {

// Image bytes are handed to zlib this many at a time.
constexpr uint32_t kWindowSize = 128 * 1024;
// Compressed bytes are written to a stream this many at a time.
constexpr uint32_t kOutputChunk = 128 * 1024;

}  // namespace

uint64_t CompressedRoom(uint32_t imageSize) { return uint64_t{imageSize} + 12 + imageSize / 500; }

ImageSink::ImageSink(uint8_t* out, uint32_t size) : next_(out), end_(out + size), memoryEnd_(out + size) {}

ImageSink::ImageSink(ByteStream* stream) : stream_(stream) {}

ImageSink::ImageSink(uint32_t pieceSize, PieceTaker taker, void* context)
    : taker_(taker), takerContext_(context), pieceSize_(pieceSize < 1 ? 1 : pieceSize) {
  window_ = AllocateBlock(size_t{pieceSize_} + kMaxRoom);
  if (!window_) {
    result_ = kBookOutOfMemory;
    Discard();
    return;
  }
  next_ = window_.get();
  end_ = next_ + pieceSize_ + kMaxRoom;
}

ImageSink::~ImageSink() {
  if (started_) deflateEnd(&zs_);
}

BookResult ImageSink::Begin(uint32_t rawSize) {
  uint64_t room = CompressedRoom(rawSize);
  if (compressBound(rawSize) > room) room = compressBound(rawSize);
  if (room > INT32_MAX - kBlockHeaderSize || room > SIZE_MAX - kBlockHeaderSize) return result_ = kBookTooLarge;
  outSize_ = stream_ != nullptr ? kOutputChunk : static_cast<uint32_t>(room) + kBlockHeaderSize;
  window_ = AllocateBlock(kWindowSize);
  out_ = AllocateBlock(outSize_);
  if (!window_ || !out_ || deflateInit(&zs_, Z_DEFAULT_COMPRESSION) != Z_OK) return result_ = kBookOutOfMemory;
  started_ = true;
  rawSize_ = rawSize;
  next_ = window_.get();
  end_ = next_ + kWindowSize;
  zs_.next_out = out_.get();
  zs_.avail_out = outSize_;
  if (stream_ == nullptr) {
    // The sizes go in front once they are known.
    zs_.next_out += kBlockHeaderSize;
    zs_.avail_out -= kBlockHeaderSize;
    return kBookOk;
  }
  static const uint8_t kUnknownSizes[kBlockHeaderSize] = {};
  blockStart_ = stream_->Tell();
  if (blockStart_ < 0 || stream_->Write(kUnknownSizes, kBlockHeaderSize) != static_cast<int32_t>(kBlockHeaderSize)) {
    return result_ = kBookWriteFailed;
  }
  return kBookOk;
}

void ImageSink::WriteOut() {
  const uint32_t length = outSize_ - zs_.avail_out;
  if (result_ == kBookOk && length > 0) {
    if (stream_->Write(out_.get(), static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
      result_ = kBookWriteFailed;
    }
    compressed_ += length;
  }
  zs_.next_out = out_.get();
  zs_.avail_out = outSize_;
}

void ImageSink::Deflate(int flush) {
  while (result_ == kBookOk) {
    if (zs_.avail_out == 0) {
      // A block in memory has zlib's worst case of room: it cannot fill up.
      if (stream_ == nullptr) {
        result_ = kBookTooLarge;
        return;
      }
      WriteOut();
      continue;
    }
    const int ret = deflate(&zs_, flush);
    if (ret == Z_STREAM_END) return;
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || (ret == Z_BUF_ERROR && zs_.avail_in != 0)) {
      result_ = kBookTooLarge;  // the data did not compress completely
      return;
    }
    if (flush == Z_NO_FLUSH && zs_.avail_in == 0 && zs_.avail_out != 0) return;
  }
}

void ImageSink::Discard() {
  next_ = discarded_;
  end_ = discarded_ + kMaxRoom;
}

void ImageSink::CutPieces(bool finishing) {
  if (result_ != kBookOk) {
    Discard();
    return;
  }
  // A piece's buffer has room for its dictionary, the piece and the most
  // that one Room can run past it, which goes on into the next piece.
  uint8_t* piece = window_.get() + dictionarySize_;
  uint32_t filled = static_cast<uint32_t>(next_ - piece);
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
    next_ = piece + filled;
    end_ = piece + pieceSize_ + kMaxRoom;
  }
  if (result_ != kBookOk || finishing) Discard();
}

void ImageSink::Flush() {
  if (taker_ != nullptr) {
    CutPieces(false);
    return;
  }
  if (!started_) {
    // Into memory, past its end (or a block never begun): the bytes are
    // dropped and Finish reports it.
    overflowed_ = true;
    Discard();
    return;
  }
  const uint32_t pending = static_cast<uint32_t>(next_ - window_.get());
  zs_.next_in = window_.get();
  zs_.avail_in = pending;
  putSize_ += pending;
  Deflate(Z_NO_FLUSH);
  next_ = window_.get();
  if (meter_ != nullptr) meter_->Add(pending);
}

void ImageSink::Put(const uint8_t* data, uint32_t size) {
  if (taker_ != nullptr) {
    while (size > 0) {
      if (next_ == end_) Flush();
      const uint32_t room = static_cast<uint32_t>(end_ - next_);
      const uint32_t now = room < size ? room : size;
      memcpy(next_, data, now);
      next_ += now;
      data += now;
      size -= now;
    }
    return;
  }
  if (!started_) {
    if (static_cast<uint32_t>(end_ - next_) < size) {
      Flush();
      return;
    }
    memcpy(next_, data, size);
    next_ += size;
    return;
  }
  Flush();
  zs_.next_in = const_cast<Bytef*>(data);
  zs_.avail_in = size;
  putSize_ += size;
  Deflate(Z_NO_FLUSH);
  if (meter_ != nullptr) meter_->Add(size);
}

BookResult ImageSink::Finish(HeapBlock* block, uint32_t* blockSize) {
  if (taker_ != nullptr) {
    // The last piece takes the window with it: a second Finish hands on nothing.
    if (window_) CutPieces(true);
    return result_;
  }
  if (!started_) {
    if (result_ != kBookOk) return result_;
    return overflowed_ || next_ != memoryEnd_ ? kBookTooLarge : kBookOk;
  }
  Flush();
  Deflate(Z_FINISH);
  if (result_ == kBookOk && putSize_ != rawSize_) result_ = kBookTooLarge;
  if (result_ != kBookOk) return result_;
  if (stream_ == nullptr) {
    compressed_ = outSize_ - kBlockHeaderSize - zs_.avail_out;
    StoreLe32(StoreLe32(out_.get(), static_cast<uint32_t>(compressed_)), rawSize_);
    if (block != nullptr) *block = std::move(out_);
    if (blockSize != nullptr) *blockSize = static_cast<uint32_t>(compressed_ + kBlockHeaderSize);
    return kBookOk;
  }
  WriteOut();
  if (result_ != kBookOk) return result_;
  uint8_t sizes[kBlockHeaderSize];
  StoreLe32(StoreLe32(sizes, static_cast<uint32_t>(compressed_)), rawSize_);
  const int32_t end = stream_->Tell();
  if (end < 0 || stream_->Seek(blockStart_, 0) != 0 ||
      stream_->Write(sizes, kBlockHeaderSize) != static_cast<int32_t>(kBlockHeaderSize) || stream_->Seek(end, 0) != 0) {
    return result_ = kBookWriteFailed;
  }
  if (blockSize != nullptr) *blockSize = static_cast<uint32_t>(compressed_ + kBlockHeaderSize);
  return kBookOk;
}
