// Book images: whatever loads must write back as an image that loads again to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "book/book_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::unique_ptr<BookTable> table(LoadBookImage(data, static_cast<uint32_t>(size)));
  if (!table) return 0;
  if (!table->FitsImage()) abort();  // an image that loaded always fits one
  std::vector<uint8_t> image(static_cast<size_t>(table->ImageSize()));
  if (table->StoreBookImage(image.data(), static_cast<uint32_t>(image.size())) != 0) abort();
  std::unique_ptr<BookTable> again(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
  if (!again) abort();
  std::vector<uint8_t> second(image.size());
  if (again->StoreBookImage(second.data(), static_cast<uint32_t>(second.size())) != 0 || second != image) abort();
  return 0;
}
