/*
 * Compresses image bytes with zlib into a block: two little-endian 32-bit sizes, then the zlib
 * data. Begin comes first and sets up zlib and its buffers. Image bytes then arrive through the
 * window or Put, and Deflate compresses them, calling the subclass's DrainOutput when the output
 * buffer is full. Finish ends the zlib stream and stores the sizes. A failure in result_ stops
 * further compression.
 */
#include "book/block_sink.h"

#include <cstring>
#include <utility>

#include "book/book_format.h"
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

uint8_t* StoreBlockSizes(uint8_t* out, uint32_t compressedSize, uint32_t rawSize) {
  return StoreLe32(StoreLe32(out, compressedSize), rawSize);
}

BookResult ReserveBlockSizes(ByteStream* target, int32_t* sizesAt) {
  static const uint8_t kUnknownSizes[kBlockHeaderSize] = {};
  *sizesAt = target->Tell();
  if (*sizesAt < 0 || target->Write(kUnknownSizes, kBlockHeaderSize) != static_cast<int32_t>(kBlockHeaderSize)) {
    return kBookWriteFailed;
  }
  return kBookOk;
}

BookResult FillBlockSizes(ByteStream* target, int32_t sizesAt, uint32_t compressedSize, uint32_t rawSize) {
  uint8_t sizes[kBlockHeaderSize];
  StoreBlockSizes(sizes, compressedSize, rawSize);
  const int32_t end = target->Tell();
  if (end < 0 || target->Seek(sizesAt, kSeekFromStart) != 0 ||
      target->Write(sizes, kBlockHeaderSize) != static_cast<int32_t>(kBlockHeaderSize) ||
      target->Seek(end, kSeekFromStart) != 0) {
    return kBookWriteFailed;
  }
  return kBookOk;
}

BlockSink::~BlockSink() {
  if (started_) deflateEnd(&zs_);
}

BookResult BlockSink::Begin(uint32_t rawSize) {
  uint64_t room = CompressedRoom(rawSize);
  // Below 500 bytes imageSize / 500 is 0 and the slack is just 12, so zlib's own bound is asked
  // too and the larger one wins.
  if (compressBound(rawSize) > room) room = compressBound(rawSize);
  // Keeps room plus the sizes within int32_t, so the narrowing cast in MemoryBlockSink::OutputSize
  // loses nothing.
  if (room > INT32_MAX - kBlockHeaderSize || room > SIZE_MAX - kBlockHeaderSize) return result_ = kBookTooLarge;
  outSize_ = OutputSize(room);
  window_ = AllocateBlock(kWindowSize);
  out_ = AllocateBlock(outSize_);
  if (!window_ || !out_ || deflateInit(&zs_, Z_DEFAULT_COMPRESSION) != Z_OK) return result_ = kBookOutOfMemory;
  started_ = true;
  rawSize_ = rawSize;
  SetWindow(window_.get(), window_.get() + kWindowSize);
  zs_.next_out = out_.get();
  zs_.avail_out = outSize_;
  // Must follow the setting of next_out, which the memory sink moves past the sizes.
  return result_ = StartOutput();
}

void BlockSink::Deflate(int flush) {
  while (result_ == kBookOk) {
    if (zs_.avail_out == 0) {
      if (!DrainOutput()) return;
      continue;
    }
    const int ret = deflate(&zs_, flush);
    if (ret == Z_STREAM_END) return;
    // Z_BUF_ERROR with no input left just means zlib had nothing more to do, as can happen on the
    // extra round after a drain.
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || (ret == Z_BUF_ERROR && zs_.avail_in != 0)) {
      result_ = DeflateFailure(ret);  // the data did not compress completely
      return;
    }
    // A full buffer may mean zlib still holds output, so the loop drains and calls again before
    // returning. With Z_FINISH it goes on until Z_STREAM_END or a failure.
    if (flush == Z_NO_FLUSH && zs_.avail_in == 0 && zs_.avail_out != 0) return;
  }
}

void BlockSink::Flush() {
  if (!started_) {
    // Bytes before Begin (or after it failed) go nowhere.
    if (result_ == kBookOk) result_ = kBookTooLarge;
    Discard();
    return;
  }
  const uint32_t pending = static_cast<uint32_t>(next_ - window_.get());
  zs_.next_in = window_.get();
  zs_.avail_in = pending;
  putSize_ += pending;
  Deflate(Z_NO_FLUSH);
  // Reset after a failure too, so the window can be filled again while Deflate ignores the bytes.
  next_ = window_.get();
  if (meter_ != nullptr) meter_->Add(pending);
}

void BlockSink::Put(const uint8_t* data, uint32_t size) {
  // Bytes waiting in the window come before data in the image, so zlib gets them first; data is
  // then compressed in place, without a copy through the window.
  Flush();
  if (!started_) return;
  zs_.next_in = const_cast<Bytef*>(data);
  zs_.avail_in = size;
  putSize_ += size;
  Deflate(Z_NO_FLUSH);
  if (meter_ != nullptr) meter_->Add(size);
}

BookResult BlockSink::FinishImage() {
  if (!started_) return result_;
  Flush();
  Deflate(Z_FINISH);
  if (result_ == kBookOk && putSize_ != rawSize_) result_ = kBookTooLarge;
  return result_;
}

uint32_t MemoryBlockSink::OutputSize(uint64_t room) const { return static_cast<uint32_t>(room) + kBlockHeaderSize; }

BookResult MemoryBlockSink::StartOutput() {
  // The sizes go in front once they are known.
  zs_.next_out += kBlockHeaderSize;
  zs_.avail_out -= kBlockHeaderSize;
  return kBookOk;
}

bool MemoryBlockSink::DrainOutput() {
  // The buffer has zlib's worst case of room: a full one means the bound did
  // not hold.
  result_ = kBookTooLarge;
  return false;
}

BookResult MemoryBlockSink::Finish(HeapBlock* block, uint32_t* blockSize) {
  const BookResult result = FinishImage();
  if (result != kBookOk) return result;
  // With outSize_ 1022 and 614 bytes still free, 1022 - 8 - 614 = 400 bytes were compressed and
  // the block is 408 long.
  const uint32_t compressed = outSize_ - kBlockHeaderSize - zs_.avail_out;
  StoreBlockSizes(out_.get(), compressed, rawSize_);
  if (block != nullptr) *block = std::move(out_);
  if (blockSize != nullptr) *blockSize = compressed + kBlockHeaderSize;
  return kBookOk;
}

uint32_t StreamBlockSink::OutputSize(uint64_t) const { return kOutputChunk; }

BookResult StreamBlockSink::StartOutput() { return ReserveBlockSizes(stream_, &sizesAt_); }

bool StreamBlockSink::DrainOutput() {
  const uint32_t length = outSize_ - zs_.avail_out;
  if (result_ == kBookOk && length > 0) {
    if (stream_->Write(out_.get(), static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
      result_ = kBookWriteFailed;
    }
    compressed_ += length;
  }
  zs_.next_out = out_.get();
  zs_.avail_out = outSize_;
  return result_ == kBookOk;
}

BookResult StreamBlockSink::Finish(uint32_t* blockSize) {
  // The last drain writes the partly filled buffer and must precede the sizes, since compressed_
  // counts drained bytes: 300000 go out as 131072, 131072 and 37856.
  if (FinishImage() != kBookOk || !DrainOutput()) return result_;
  result_ = FillBlockSizes(stream_, sizesAt_, static_cast<uint32_t>(compressed_), rawSize_);
  if (result_ == kBookOk && blockSize != nullptr) *blockSize = static_cast<uint32_t>(compressed_ + kBlockHeaderSize);
  return result_;
}
