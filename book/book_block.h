// Book blocks and their patching. The block is drawn once, in docs/formats.md
// ("Book block"); its constants are in book_format.h. A block is patched with
// one patch record list (patch_record.h).
#pragma once

#include <cstdint>
#include <memory>

#include "book/book_format.h"
#include "book/book_result.h"
#include "book/book_table.h"
#include "book/image_source.h"
#include "book/patch_record.h"
#include "book/work_meter.h"
#include "stream/heap_block.h"

class ByteStream;

// Reads one block's sizes and checks them against the bytes that are really
// there: kBookOk or kBookBadBlockSizes. The stream is left behind the sizes.
BookResult ReadBlockSizes(ByteStream* source, uint32_t* compressedSize, uint32_t* rawSize);

// Reads one block's sizes and compressed bytes, checking the sizes against the
// bytes that are really there before anything is allocated for them. kBookOk,
// kBookBadBlockSizes, kBookDamagedBlock (cut short) or kBookOutOfMemory.
BookResult ReadBlockFrame(ByteStream* source, BlockFrame* frame);

// Reads one block's framing and data from `source` and uncompresses it into a
// new heap block of `*size` bytes. kBookOk; kBookBadBlockSizes (sizes that the
// data cannot hold); kBookDamagedBlock (data that does not uncompress to at
// most the raw size); kBookOutOfMemory. Nothing is allocated for a size before it has been checked
// against the bytes that are really there; the output grows with the data that
// really comes out, never straight to a damaged raw size. The same framing
// carries update packages.
BookResult ReadBlockData(ByteStream* source, HeapBlock* data, uint32_t* size);

// Compresses `size` bytes at zlib's default level into a whole block in
// memory: sizes and data, `*blockSize` bytes. kBookOk, kBookOutOfMemory or
// kBookTooLarge.
BookResult CompressBlock(const uint8_t* data, uint32_t size, HeapBlock* block, uint32_t* blockSize);

// Reads a block from `source` and loads its image. Null, with the reason in
// `*result`, when the block is damaged or memory runs out.
BookTable* LoadBookBlock(ByteStream* source, BookResult* result);

// Moves `script` past one patch record list without applying it:
// kPatchListEnd, or kPatchRecordCut where the script ends inside a record
// (`script` then stands at its end).
PatchRecordResult SkipPatchRecords(ByteStream* script);

// The whole work of patching one block, without its reading and writing:
// loads the image straight out of the frame's compressed bytes (released once
// read), applies the patch record list that `script` stands at, sorts, and
// compresses the new image as it is made into `*block` (`*blockSize` bytes,
// sizes included). kBookOk or a negative BookResult.
BookResult RebuildBlock(BlockFrame frame, ByteStream* script, HeapBlock* block, uint32_t* blockSize);

// Reads the old block from `source`, applies the patch record list that
// `script` stands at, sorts every key's entries by identity and writes the new
// block to `target`, its data made by one compress() call's worth of zlib at
// the default level. kBookOk, with the bytes written (8 + the new compressed
// size) in `*blockSize` (may be null), or the failure. On kBookDamagedBlock
// nothing has been read from the script; on any failure nothing has been
// written to the target, except whatever a failing target took. `meter` (may
// be null) is told of the image bytes as they are read and written.
BookResult PatchBookBlock(ByteStream* script, ByteStream* source, ByteStream* target, uint32_t* blockSize,
                          const WorkMeter* meter = nullptr);

// The raw (image) size of the block that `source` stands at, as its sizes
// say once checked against the bytes there; 0 when they do not hold. The
// stream is left behind the sizes.
uint64_t ReadBlockImageSize(ByteStream* source);
