// The book image, the flat serialization of a BookTable: its readers. The
// layout is drawn once, in docs/formats.md ("Book image"); its constants are
// in book_format.h. The writers are BookTable::WriteBookImage and
// BookTable::StoreBookImage (book_table.h).
#pragma once

#include <cstdint>

#include "book/book_table.h"

class ByteStream;
class ImageSource;

// Reads an image from `stream`, a reading stream positioned at the image's
// first byte, and returns a new table that the caller owns and deletes, or null
// when the image is damaged or memory runs out. Damaged means: a bucket count of
// 0; fewer bytes left in the stream than 12 + 6B + 13N + 8E for the header's
// counts (checked before anything is allocated); N not the sum of the bucket
// records' node counts; E not the sum of the node records' entry counts. Node
// records with no entries are dropped and the counts lowered. Chains are taken
// in the order stored, even out of order. The stream is left after the image;
// the firstNode and firstEntry fields are not read.
BookTable* ReadBookImage(ByteStream* stream);

// ReadBookImage over `size` bytes of `buffer`. The table refers to nothing in
// the buffer, which the caller may free at once. Bytes after the image are
// ignored.
BookTable* LoadBookImage(const void* buffer, uint32_t size);

// Reads the image that `source` stands at, with the rules of ReadBookImage
// (the promised length is checked with source->Promise before anything is
// allocated). Null with the reason in `*result`: kBookDamagedBlock, the
// source's own failure, or kBookOutOfMemory.
BookTable* TakeBookImage(ImageSource* source, BookResult* result);

// TakeBookImage in steps, for a reader that works on the first buckets while
// the rest are still being read. TakeBookStructure reads the header, the
// bucket records and the node records and gives every node room for its
// entries, which are not read yet: the table may not be changed or read
// beyond its chains and counts until they are. TakeBucketEntries then reads
// the entries of the nodes of buckets `first` to `end` - 1, each run of
// buckets right after the one before, up to the last bucket: kBookOk,
// kBookDamagedBlock or the source's own failure.
BookTable* TakeBookStructure(ImageSource* source, BookResult* result);
BookResult TakeBucketEntries(ImageSource* source, BookTable* table, uint32_t first, uint32_t end);
