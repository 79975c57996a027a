// How much work a script's run will do, measured before it begins, so that
// progress can be told as a share of the whole: the bytes of the book images
// that its book commands rebuild (each old block's image once as it is read
// and once as it is written) and the bytes that its raw file commands write.
#pragma once

#include <cstdint>

class ByteStream;

// Walks the script from the stream's position to its end, or to a command that
// ends or fails it, reading each book command's old file (its backup where
// that exists, else its target) for the sizes of its blocks' images. Leaves
// the stream where it was. A file that cannot be read counts nothing. The
// number of commands walked whole goes to `*commands` (when not null).
uint64_t MeasureScriptWork(ByteStream* script, const char* installDir, int32_t* commands = nullptr);
