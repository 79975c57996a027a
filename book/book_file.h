// Book files: a single book ("JoSeKi5", one block behind the magic) and a
// divided book ("JSKDIV1", a table of 64 section offsets at offset 8 and then
// 64 sections, each a block padded with zero bytes to a multiple of 4).
//
// Both functions rewrite a whole file: `source` reads the old file (the
// backup) from offset 0, `target` writes the new file from offset 0, and
// `script` stands at the file command's patch record lists. The old magic is
// not checked; a damaged block fails on its own.
#pragma once

#include <cstdint>

class ByteStream;

// One patch record list. kBookOk or the failing block's negative BookResult.
int32_t PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target);

// A leading u32 (not examined) and 64 patch record lists, one per section. The
// old sections are found through the old table, in any order and with gaps;
// the new sections follow one another from offset 264 in index order, and the
// new table is written at offset 8. kBookOk or a negative BookResult; on a
// failing section `*failedSection` (when not null) says which, and the run
// stops there. kBookBadSectionTable: the old table puts section 0 below 264.
// Sections may be rebuilt on several threads (see BookFileOptions); the script
// is still read strictly in order.
typedef void (*SectionHook)(void* context, int32_t section);

struct BookFileOptions {
  // Sections rebuilt at once: 1 works on the calling thread alone, 0 or less
  // uses every processor. The file is the same whatever the number.
  int32_t threads = 1;
  // Called (when not null) with `context` after each section is written.
  SectionHook onSection = nullptr;
  void* context = nullptr;
};

int32_t PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
                         const BookFileOptions* options = nullptr);
