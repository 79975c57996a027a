/*
 * Copies a window's rectangle from the screen into a 32-bit bitmap, repacks the pixels as RGB and
 * writes them as a PNG. The pixels come from the screen and not from the window, so whatever
 * covers it is in the picture too. SaveWindowScreenshot frees its GDI objects before it encodes,
 * and opens the file only once the whole PNG is in memory, so a failed capture or compression
 * leaves an existing file untouched.
 */
#include "tests/windows/screenshot.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void PutU32BigEndian(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data: IHDR's 13 bytes give
// length 13 and a CRC over 17.
void PutChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  PutU32BigEndian(out, static_cast<uint32_t>(data.size()));
  // An offset, not a pointer, because the inserts below may reallocate the vector.
  const size_t typeAt = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  const uLong crc = crc32(0, out->data() + typeAt, static_cast<uInt>(4 + data.size()));
  PutU32BigEndian(out, static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG of `rgb` (rows top to bottom, 3 bytes a pixel).
bool EncodePng(int width, int height, const std::vector<uint8_t>& rgb, std::vector<uint8_t>* png) {
  std::vector<uint8_t> rows;
  const size_t stride = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter
    rows.insert(rows.end(), rgb.begin() + y * stride, rgb.begin() + (y + 1) * stride);
  }
  // Room for the worst case; compress() then overwrites packedSize with the length it used, to
  // which the buffer is cut.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK) return false;
  packed.resize(packedSize);

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  PutU32BigEndian(&header, static_cast<uint32_t>(width));
  PutU32BigEndian(&header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return true;
}

}  // namespace

bool SaveWindowScreenshot(HWND window, const std::wstring& path) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  std::vector<uint8_t> rgb;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    // GDI may batch the copy, so it must be finished before the bitmap's memory is read directly.
    GdiFlush();
    if (copied) {
      const auto* bgra = static_cast<const uint8_t*>(bits);
      rgb.reserve(static_cast<size_t>(width) * height * 3);
      for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        // Pixels lie as blue, green, red and an unused byte; at 4 bytes each, rows need no
        // padding, so one index runs through all of them.
        rgb.push_back(bgra[4 * i + 2]);
        rgb.push_back(bgra[4 * i + 1]);
        rgb.push_back(bgra[4 * i]);
      }
    }
    // A bitmap still selected into a device context cannot be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;

  std::vector<uint8_t> png;
  if (!EncodePng(width, height, rgb, &png)) return false;
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
  // Closing comes first so that the file is closed even after a short write; buffered data may
  // also fail only here.
  return fclose(file) == 0 && written;
}
