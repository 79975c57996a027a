// Whole files as byte vectors, for the tools, the tests and the benchmarks:
// one call reads or writes a file entire. Paths are the engine's bytes
// (Shift-JIS), as FileStream takes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The files of a folder: each by its path relative to the folder ("/"
// between folders), with its bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

// Writes `bytes` to `path`, replacing any file there. False when the file does
// not open or a write or the close fails; what was written then stays.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// WriteWholeFile, after making the folders above `path` that are missing.
bool WriteFileMakingFolders(const std::string& path, const std::vector<uint8_t>& bytes);

// Replaces `*bytes` with the whole file at `path`, bytes it gains while being
// read included. False when it does not open or a read fails.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
