// Book images: whatever loads must write back as an image that loads again to
// the same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "book/book_image.h"
#include "fuzz/fuzz_expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader takes a 32-bit size, so a longer input would be cut short by the cast below.
  if (size > UINT32_MAX) return 0;
  std::unique_ptr<BookTable> table(LoadBookImage(data, static_cast<uint32_t>(size)));
  // Input that the loader refuses is no finding; the checks below hold only for a table that
  // loaded.
  if (!table) return 0;
  FuzzExpect(table->FitsImage(), "an image that loaded does not fit an image");
  std::vector<uint8_t> image(static_cast<size_t>(table->ImageSize()));
  FuzzExpect(table->StoreBookImage(image.data(), static_cast<uint32_t>(image.size())) == 0,
             "a loaded table does not store into its own image size");
  std::unique_ptr<BookTable> again(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
  FuzzExpect(again != nullptr, "a stored image does not load");
  // The second image is compared with the first stored one, not with the input, so an input whose
  // bytes differ from its stored form still passes.
  std::vector<uint8_t> second(image.size());
  FuzzExpect(again->StoreBookImage(second.data(), static_cast<uint32_t>(second.size())) == 0 && second == image,
             "a stored image does not store again to the same bytes");
  return 0;
}
