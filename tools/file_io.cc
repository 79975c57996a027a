/*
 * Reads and writes whole files through C streams from OpenSystemFile, reporting success as a bool
 * and closing the stream on every path that opened it.
 */
#include "tools/file_io.h"

#include <cstdio>
#include <filesystem>

#include "stream/system_file.h"
#include "tools/host.h"

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = OpenSystemFile(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a failed write. It also flushes buffered bytes,
  // so a full disk may show only here.
  ok = (fclose(file) == 0) && ok;
  return ok;
}

bool WriteFileMakingFolders(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(PathFromEngine(path).parent_path(), error);
  return !error && WriteWholeFile(path, bytes);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = OpenSystemFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  // One read into a buffer of the file's size; whatever the file gained
  // meanwhile follows in chunks.
  if (fseek(file, 0, SEEK_END) == 0) {
    const long size = ftell(file);
    if (size > 0) bytes->resize(static_cast<size_t>(size));
    rewind(file);
  }
  // The size is only a first guess: if 100 bytes were expected and 90 arrive, the vector shrinks
  // to 90. With no size found, the chunk loop reads everything.
  size_t n = bytes->empty() ? 0 : fread(bytes->data(), 1, bytes->size(), file);
  bytes->resize(n);
  uint8_t chunk[65536];
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}
