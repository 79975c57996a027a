// Book block patching: the input is a 2-byte length, that many bytes of patch
// record list, then the old block. A failure writes nothing; a success writes
// exactly the block it reports, and that block loads. The same input patched
// with the new image compressed in pieces (pieced_block.h; the piece size and
// the threads chosen by the input's length) must fail the same way or give a
// block whose sizes hold and which uncompress() and the loader both read as
// the same image.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "book/book_block.h"
#include "book/book_format.h"
#include "book/pieced_block.h"
#include "fuzz/fuzz_expect.h"
#include "stream/byte_stream.h"
#include "stream/le_bytes.h"

namespace {

struct Patched {
  BookResult result = kBookOk;
  uint32_t written = 0;
  uint32_t scriptPosition = 0;
  std::vector<uint8_t> block;
};

// Patches with `pieces` (one compress() call when null).
Patched Patch(const uint8_t* script, size_t scriptSize, const uint8_t* block, size_t blockSize,
              const PieceOptions* pieces) {
  MemoryStream scriptStream, source, target;
  scriptStream.Attach(const_cast<uint8_t*>(script), static_cast<uint32_t>(scriptSize), kForReading);
  source.Attach(const_cast<uint8_t*>(block), static_cast<uint32_t>(blockSize), kForReading);
  static std::vector<uint8_t> room(1u << 22);
  target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
  Patched out;
  out.result = pieces == nullptr ? PatchBookBlock(&scriptStream, &source, &target, &out.written)
                                 : PatchBookBlockInPieces(&scriptStream, &source, &target, &out.written, *pieces);
  out.scriptPosition = scriptStream.position;
  out.block.assign(room.begin(), room.begin() + target.position);
  return out;
}

// The image of the block's book as the loader reads it; false when it does
// not load.
bool LoadedImage(const std::vector<uint8_t>& block, std::vector<uint8_t>* image) {
  MemoryStream reread, written;
  reread.Attach(const_cast<uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), kForReading);
  BookResult loaded = kBookOk;
  std::unique_ptr<BookTable> table(LoadBookBlock(&reread, &loaded));
  if (!table) return false;
  image->assign(static_cast<size_t>(table->ImageSize()), 0);
  written.Attach(image->data(), static_cast<uint32_t>(image->size()), kForWriting);
  return table->WriteBookImage(&written) == kBookOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 24)) return 0;
  size_t scriptSize = data[0] | data[1] << 8;
  if (scriptSize > size - 2) scriptSize = size - 2;
  const uint8_t* script = data + 2;
  const uint8_t* block = data + 2 + scriptSize;
  const size_t blockSize = size - 2 - scriptSize;
  const Patched one = Patch(script, scriptSize, block, blockSize, nullptr);
  FuzzExpect(one.result == kBookOk || one.block.empty(), "a failed patch wrote to its target");
  FuzzExpect(one.result != kBookOk || one.written == one.block.size(), "the block's length is not what was written");
  std::vector<uint8_t> image;
  FuzzExpect(one.result != kBookOk || LoadedImage(one.block, &image), "the patched block does not load");

  static const uint32_t kPieceSizes[] = {1, 13, 1000, 5000, 40000, kImagePieceSize};
  PieceOptions pieces;
  pieces.pieceSize = kPieceSizes[size % 6];
  pieces.threads = 1 + static_cast<int32_t>(size / 6 % 2);
  const Patched cut = Patch(script, scriptSize, block, blockSize, &pieces);
  FuzzExpect(cut.result == one.result, "in pieces, another result than in one call");
  FuzzExpect(cut.scriptPosition == one.scriptPosition, "in pieces, the script is left elsewhere");
  if (one.result != kBookOk) {
    FuzzExpect(cut.block.empty(), "a failed patch in pieces wrote to its target");
    return 0;
  }
  FuzzExpect(cut.written == cut.block.size(), "in pieces, the block's length is not what was written");
  FuzzExpect(LoadLe32(cut.block.data()) + kBlockHeaderSize == cut.block.size() &&
                 LoadLe32(cut.block.data() + 4) == image.size(),
             "in pieces, the block's sizes are wrong");
  std::vector<uint8_t> unpacked(image.size() + 1);
  uLongf length = unpacked.size();
  const bool unpackedWhole = uncompress(unpacked.data(), &length, cut.block.data() + kBlockHeaderSize,
                                        cut.block.size() - kBlockHeaderSize) == Z_OK;
  FuzzExpect(unpackedWhole && length == image.size() && memcmp(unpacked.data(), image.data(), image.size()) == 0,
             "in pieces, uncompress() does not give the image back");
  std::vector<uint8_t> loaded;
  FuzzExpect(LoadedImage(cut.block, &loaded) && loaded == image, "in pieces, the block loads as another book");
  return 0;
}
