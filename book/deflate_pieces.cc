#include "book/deflate_pieces.h"

#include <zlib.h>

#include <cstdlib>
#include <utility>

namespace {

// What compress() sets up at the default level, without the zlib wrapper
// (negative window bits): the pieces get the same matches as one call would.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// Room beyond deflateBound for what it leaves out: a sync flush's empty
// stored block and the bits before it.
constexpr uint32_t kFlushRoom = 16;

struct DeflateStream {
  z_stream zs = {};
  bool started = false;
  ~DeflateStream() {
    if (started) deflateEnd(&zs);
  }
};

}  // namespace

BookResult DeflateFailure(int zlibResult) { return zlibResult == Z_MEM_ERROR ? kBookOutOfMemory : kBookTooLarge; }

BookResult DeflatePiece(const uint8_t* image, uint32_t size, uint32_t dictionarySize, bool last, DeflatedPiece* piece) {
  DeflateStream stream;
  z_stream& zs = stream.zs;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return kBookOutOfMemory;
  }
  stream.started = true;
  if (dictionarySize > kDeflateDictionarySize) dictionarySize = kDeflateDictionarySize;
  if (dictionarySize > 0 && deflateSetDictionary(&zs, image - dictionarySize, dictionarySize) != Z_OK) {
    return kBookOutOfMemory;
  }
  uint64_t room = deflateBound(&zs, size) + kFlushRoom;
  if (room > UINT32_MAX || room > SIZE_MAX) return kBookTooLarge;
  HeapBlock out = AllocateBlock(static_cast<size_t>(room));
  if (!out) return kBookOutOfMemory;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  zs.next_in = const_cast<Bytef*>(image);
  zs.avail_in = size;
  zs.next_out = out.get();
  zs.avail_out = static_cast<uInt>(room);
  for (;;) {
    const int ret = deflate(&zs, flush);
    if (last ? ret == Z_STREAM_END : ret == Z_OK && zs.avail_in == 0 && zs.avail_out > 0) break;
    // With its arguments right, zlib stops short only for want of room, which
    // the bound should rule out: more room, and go on.
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || zs.avail_out > 0) return DeflateFailure(ret);
    const uint64_t grown = room * 2;
    if (grown > UINT32_MAX || grown > SIZE_MAX) return kBookTooLarge;
    uint8_t* moved = static_cast<uint8_t*>(realloc(out.get(), static_cast<size_t>(grown)));
    if (moved == nullptr) return kBookOutOfMemory;
    out.release();
    out.reset(moved);
    zs.next_out = moved + (room - zs.avail_out);
    zs.avail_out += static_cast<uInt>(grown - room);
    room = grown;
  }
  piece->size = static_cast<uint32_t>(room - zs.avail_out);
  piece->data = std::move(out);
  piece->check = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), image, size));
  return kBookOk;
}

uint32_t JoinChecks(uint32_t check, uint32_t pieceCheck, uint32_t pieceSize) {
  return static_cast<uint32_t>(adler32_combine(check, pieceCheck, static_cast<z_off_t>(pieceSize)));
}

void StoreZlibTrailer(uint8_t* out, uint32_t check) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(check >> (24 - 8 * k));
}
