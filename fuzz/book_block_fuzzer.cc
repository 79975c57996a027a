// Book block patching: the input is a 2-byte length, that many bytes of patch
// record list, then the old block. A failure writes nothing; a success writes
// exactly the block it reports, and that block loads.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "book/book_block.h"
#include "stream/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 24)) return 0;
  size_t scriptSize = data[0] | data[1] << 8;
  if (scriptSize > size - 2) scriptSize = size - 2;
  MemoryStream script, source, target;
  script.Attach(const_cast<uint8_t*>(data + 2), static_cast<uint32_t>(scriptSize), 1);
  source.Attach(const_cast<uint8_t*>(data + 2 + scriptSize), static_cast<uint32_t>(size - 2 - scriptSize), 1);
  static std::vector<uint8_t> room(1u << 22);
  target.Attach(room.data(), static_cast<uint32_t>(room.size()), 0);
  uint32_t written = 0;
  const BookResult result = PatchBookBlock(&script, &source, &target, &written);
  if (result != kBookOk) {
    if (target.position != 0) abort();
    return 0;
  }
  if (written != target.position) abort();
  MemoryStream reread;
  reread.Attach(room.data(), target.position, 1);
  int32_t loaded = 0;
  std::unique_ptr<BookTable> table(LoadBookBlock(&reread, &loaded));
  if (!table) abort();
  return 0;
}
