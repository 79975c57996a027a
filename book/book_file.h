// Book files, single and divided: their patching and measure. The layouts are
// drawn once, in docs/formats.md ("Single book file", "Divided book file");
// their constants are in book_format.h.
//
// Both functions rewrite a whole file: `source` reads the old file (the
// backup) from offset 0, `target` writes the new file from offset 0, and
// `script` stands at the file command's patch record lists. The old magic is
// not checked; a damaged block fails on its own.
#pragma once

#include <cstdint>

#include "book/book_result.h"
#include "book/work_meter.h"

class ByteStream;
struct BookFileOptions;

// One patch record list. kBookOk or the failing block's negative BookResult.
// With more than one thread (`options`, may be null), a block of at least
// kMinPiecedImage bytes of image is rebuilt with its new image compressed in
// pieces on every thread (pieced_block.h): the same book, not the same bytes
// as one thread's, which are one compress() call's.
BookResult PatchSingleBook(ByteStream* script, ByteStream* source, ByteStream* target,
                           const BookFileOptions* options = nullptr);

struct BookFileOptions {
  // Threads that rebuild a book: sections rebuilt at once, or pieces of a
  // large block's image compressed at once. 1 works on the calling thread
  // alone, 0 or less uses every processor. The book is the same whatever the
  // number; so is the file, but for its pieced blocks.
  int32_t threads = 1;
  // Told of the work (work_meter.h): the image bytes of each old block as
  // they are read and of each new one as it is written (a single book's as
  // they go, a divided book's two ways at once when its section is written),
  // and each section written.
  WorkMeter meter;
};

// A divided book's payload begins with a u32 that carries nothing: moves
// `script` past it (the end of the script reads as nothing too). The one place
// of that rule, for PatchDividedBook and for what walks a script.
void SkipDividedBookLead(ByteStream* script);

// The script holds the lead (SkipDividedBookLead) and one patch record list
// per section, in index order. The old sections are found through the old
// section table; the new file is laid out as docs/formats.md says the updater
// writes one. kBookOk or a negative BookResult; on a failing section
// `*failedSection` (when not null) says which, and the run stops there.
// kBookBadSectionTable: the old table puts section 0 inside the file's head.
// Sections may be rebuilt on several threads (see BookFileOptions); the script
// is still read strictly in order.
BookResult PatchDividedBook(ByteStream* script, ByteStream* source, ByteStream* target, int32_t* failedSection,
                            const BookFileOptions* options = nullptr);

// The image bytes of the old file's blocks that a rewrite reads: the single
// block's raw size, or the sum over the 64 sections found through the table.
// Blocks whose sizes do not hold count nothing. `source` stands at offset 0
// and is left anywhere.
uint64_t MeasureBookImages(ByteStream* source, bool divided);
