#include "book/image_source.h"

#include <cstring>
#include <utility>

#include "book/book_result.h"
#include "stream/byte_stream.h"

namespace {

// Uncompressed bytes are made this many at a time, plus room for a partly
// taken piece carried over from the previous window.
constexpr uint32_t kWindowSize = 128 * 1024 + ImageSource::kMaxTake;
// Compressed bytes are read from a stream this many at a time.
constexpr uint32_t kInputChunk = 64 * 1024;
// What a block's zlib data plausibly uncompresses to, at most: anything more
// is made to prove itself before memory is set aside for it.
uint64_t PlausibleSize(uint32_t compressedSize) { return uint64_t{compressedSize} * 16 + (1u << 20); }

}  // namespace

ImageSource::ImageSource(const uint8_t* data, uint32_t size) : next_(data), end_(data + size) {}

ImageSource::ImageSource(BlockFrame frame) : input_(std::move(frame.compressed)) {
  Start(frame.compressedSize, frame.rawSize);
  zs_.next_in = input_.get();
  zs_.avail_in = input_ ? frame.compressedSize : 0;
}

ImageSource::ImageSource(ByteStream* stream, uint32_t compressedSize, uint32_t rawSize)
    : stream_(stream), unread_(compressedSize) {
  input_ = AllocateBlock(compressedSize < kInputChunk ? compressedSize : kInputChunk);
  Start(compressedSize, rawSize);
}

void ImageSource::Start(uint32_t compressedSize, uint32_t rawSize) {
  compressedSize_ = compressedSize;
  rawSize_ = rawSize;
  window_ = AllocateBlock(kWindowSize);
  if (!window_ || (stream_ != nullptr && !input_) || inflateInit(&zs_) != Z_OK) {
    result_ = kBookOutOfMemory;
    return;
  }
  started_ = true;
  next_ = end_ = window_.get();
}

ImageSource::~ImageSource() {
  if (started_) inflateEnd(&zs_);
}

uint32_t ImageSource::InflateInto(uint8_t* out, uint32_t room) {
  zs_.next_out = out;
  zs_.avail_out = room;
  while (zs_.avail_out > 0 && Inflating()) {
    if (zs_.avail_in == 0 && unread_ > 0) {
      const uint32_t want = unread_ < kInputChunk ? unread_ : kInputChunk;
      if (stream_->Read(input_.get(), static_cast<int32_t>(want)) != static_cast<int32_t>(want)) {
        result_ = kBookDamagedBlock;  // the stream ends before the block does
        break;
      }
      unread_ -= want;
      zs_.next_in = input_.get();
      zs_.avail_in = want;
    }
    const uint32_t before = zs_.avail_out;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    if (meter_ != nullptr) meter_->Add(before - zs_.avail_out);
    if (ret == Z_STREAM_END) {
      ended_ = true;
      // Bytes after the zlib stream belong to the block: the stream is left
      // at the block's end. Compressed bytes in memory are done with.
      if (unread_ > 0 && stream_->Seek(stream_->Tell() + static_cast<int32_t>(unread_), kSeekFromStart) != 0) {
        result_ = kBookDamagedBlock;
      }
      unread_ = 0;
      if (stream_ == nullptr) {
        zs_.next_in = nullptr;
        zs_.avail_in = 0;
        input_.reset();
      }
    } else if (ret == Z_MEM_ERROR) {
      result_ = kBookOutOfMemory;
    } else if ((ret != Z_OK && ret != Z_BUF_ERROR) || (zs_.avail_in == 0 && unread_ == 0 && ret == Z_BUF_ERROR)) {
      // Corrupt data, or data that ends before its zlib stream does.
      result_ = kBookDamagedBlock;
    }
  }
  const uint32_t made = room - zs_.avail_out;
  produced_ += made;
  if (produced_ > rawSize_ && result_ == kBookOk) result_ = kBookDamagedBlock;
  return made;
}

const uint8_t* ImageSource::Refill(uint32_t count) {
  if (count > kMaxTake || !Inflating()) return nullptr;
  uint8_t* window = window_.get();
  const size_t kept = static_cast<size_t>(end_ - next_);
  memmove(window, next_, kept);
  next_ = window;
  end_ = window + kept;
  end_ += InflateInto(window + kept, static_cast<uint32_t>(kWindowSize - kept));
  if (result_ != kBookOk || static_cast<uint32_t>(end_ - next_) < count) return nullptr;
  const uint8_t* taken = next_;
  next_ += count;
  return taken;
}

bool ImageSource::Read(uint8_t* dest, uint64_t count) {
  const uint64_t held = static_cast<uint64_t>(end_ - next_);
  const uint64_t first = count < held ? count : held;
  if (first > 0) memcpy(dest, next_, static_cast<size_t>(first));
  next_ += first;
  for (uint64_t done = first; done < count;) {
    if (!Inflating()) return false;
    const uint64_t rest = count - done;
    done += InflateInto(dest + done, rest < UINT32_MAX ? static_cast<uint32_t>(rest) : UINT32_MAX);
    if (result_ != kBookOk) return false;
  }
  return true;
}

bool ImageSource::Promise(uint64_t length) {
  const uint64_t held = static_cast<uint64_t>(end_ - next_);
  if (result_ != kBookOk) return false;
  if (!Inflating()) return length <= held;
  if (length > held + (rawSize_ - produced_)) return false;
  if (length <= PlausibleSize(compressedSize_)) return true;
  HeapBlock rest;
  uint32_t size = 0;
  if (TakeAll(&rest, &size) != kBookOk) return false;
  window_ = std::move(rest);
  next_ = window_.get();
  end_ = next_ + size;
  return length <= size;
}

BookResult ImageSource::Finish() {
  while (Inflating()) {
    next_ = end_ = window_.get();
    InflateInto(window_.get(), kWindowSize);
  }
  if (started_) {
    inflateEnd(&zs_);
    started_ = false;
    next_ = end_ = nullptr;
    window_.reset();
    input_.reset();
  }
  return result_;
}

BookResult ImageSource::TakeAll(HeapBlock* data, uint32_t* size) {
  if (result_ != kBookOk) return result_;
  const uint64_t held = static_cast<uint64_t>(end_ - next_);
  // One byte over the raw size tells "ends exactly there" from "goes on".
  const uint64_t limit = Inflating() ? held + (rawSize_ - produced_) + 1 : held;
  const uint64_t plausible = held + PlausibleSize(compressedSize_);
  uint64_t capacity = limit < plausible ? limit : plausible;
  if (capacity > SIZE_MAX) return result_ = kBookOutOfMemory;
  HeapBlock block = AllocateBlock(static_cast<size_t>(capacity));
  if (!block) return result_ = kBookOutOfMemory;
  if (held > 0) memcpy(block.get(), next_, static_cast<size_t>(held));
  next_ = end_;
  uint64_t total = held;
  while (Inflating()) {
    total += InflateInto(block.get() + total, static_cast<uint32_t>(capacity - total));
    if (!Inflating()) break;
    // The block is full and the data goes on (it cannot be full at the limit:
    // that is past the raw size, and damaged).
    const uint64_t grown = capacity * 2 < limit ? capacity * 2 : limit;
    uint8_t* moved =
        grown > SIZE_MAX ? nullptr : static_cast<uint8_t*>(realloc(block.get(), static_cast<size_t>(grown)));
    if (moved == nullptr) return result_ = kBookOutOfMemory;
    block.release();
    block.reset(moved);
    capacity = grown;
  }
  if (result_ != kBookOk) return result_;
  *data = std::move(block);
  *size = static_cast<uint32_t>(total);
  return kBookOk;
}
