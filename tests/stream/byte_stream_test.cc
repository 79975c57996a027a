/*
 * Checks that memory and file streams keep one contract for modes, positions, ends and
 * little-endian scalars. A test opens a stream in a single mode, drives it, then compares results,
 * position and the bytes behind it. Memory streams work directly on the caller's block, so each
 * block is declared before its stream and outlives it. File tests look at the bytes on disk
 * through a separate read, after Close or Sync. The two kinds differ at the end of data: a memory
 * scalar read fails whole, while a file read fills the gap with 0xFF.
 */
#include "stream/byte_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "tests/test_util.h"
#include "tools/file_io.h"

namespace {

// A scalar read from memory takes all its bytes or none. With one byte left, ReadU32 and ReadU16
// return -1 and leave the position at 4, so ReadU8 can still fetch the fifth byte.
TEST(MemoryStreamTest, ScalarReadsStopAtTheEndAndKeepPosition) {
  std::vector<uint8_t> bytes = Hex("01 02 03 04 05");
  std::unique_ptr<MemoryStream> s(OpenMemoryStream(bytes.data(), 5, kForReading));
  EXPECT_EQ(s->IsEof(), 0);
  EXPECT_EQ(s->ReadU32(), 0x04030201);
  EXPECT_EQ(s->position, 4u);
  EXPECT_EQ(s->ReadU32(), -1);
  EXPECT_EQ(s->ReadU16(), -1);
  EXPECT_EQ(s->position, 4u);
  EXPECT_EQ(s->ReadU8(), 5);
  EXPECT_EQ(s->IsEof(), 1);
  EXPECT_EQ(s->ReadU8(), -1);
}

// The value -1 alone does not prove a failed read, because four stored ff bytes give the same
// result. Only the position tells them apart: it moves to 4 here and stays put when a read fails.
TEST(MemoryStreamTest, StoredAllOnesReadsLikeTheEnd) {
  std::vector<uint8_t> bytes = Hex("ff ff ff ff");
  std::unique_ptr<MemoryStream> s(OpenMemoryStream(bytes.data(), 4, kForReading));
  EXPECT_EQ(s->ReadU32(), -1);
  EXPECT_EQ(s->position, 4u);
}

TEST(MemoryStreamTest, EmptyBlock) {
  uint8_t byte = 0;
  std::unique_ptr<MemoryStream> s(OpenMemoryStream(&byte, 0, kForReading));
  EXPECT_EQ(s->IsEof(), 1);
  EXPECT_EQ(s->ReadU8(), -1);
  EXPECT_EQ(s->ReadU16(), -1);
  EXPECT_EQ(s->ReadU32(), -1);
  // A block read at the end returns 0, the number of bytes moved, and keeps -1 for errors. The
  // scalar reads have no count to give, so they report the end as -1.
  EXPECT_EQ(s->Read(&byte, 1), 0);
  MemoryStream unattached;
  // IsEof has a third answer, -1, for a stream without a block. A caller that tests only for
  // nonzero would take it for the end.
  EXPECT_EQ(unattached.IsEof(), -1);
}

// Unlike scalars, block transfers may be partial: asked for 100 bytes with 10 available, they move
// 10 and return 10.
TEST(MemoryStreamTest, BlockReadsAndWritesMoveWhatFits) {
  std::vector<uint8_t> bytes(10, 7), dest(100, 0);
  std::unique_ptr<MemoryStream> r(OpenMemoryStream(bytes.data(), 10, kForReading));
  EXPECT_EQ(r->Read(dest.data(), 100), 10);
  EXPECT_EQ(dest[9], 7);
  EXPECT_EQ(dest[10], 0);
  EXPECT_EQ(r->Read(dest.data(), 100), 0);
  // A negative size is an error, kept apart from the 0 that the exhausted stream returned one line
  // earlier.
  EXPECT_EQ(r->Read(dest.data(), -1), -1);

  std::vector<uint8_t> block(10, 0), src(100, 9);
  std::unique_ptr<MemoryStream> w(OpenMemoryStream(block.data(), 10, kForWriting));
  EXPECT_EQ(w->Write(src.data(), 100), 10);
  EXPECT_EQ(block, std::vector<uint8_t>(10, 9));
  EXPECT_EQ(w->Write(src.data(), 1), 0);

  std::vector<uint8_t> small(5, 0);
  // Attach moves the same stream object to another block and starts at its beginning, although the
  // old block was full: the next write lands in small[0].
  w->Attach(small.data(), 5, kForWriting);
  EXPECT_EQ(w->WriteU32(0x04030201), 0);
  EXPECT_EQ(small, Hex("01 02 03 04 00"));
  // One byte of room is left. The wider writes are refused whole, and small[4] staying 0 shows
  // that no first half was stored.
  EXPECT_EQ(w->WriteU16(0xFFFF), -1);
  EXPECT_EQ(w->WriteU32(0), -1);
  EXPECT_EQ(small[4], 0);
  // Only the low 8 bits are stored: 0x1AB becomes 0xAB.
  EXPECT_EQ(w->WriteU8(0x1AB), 0);
  EXPECT_EQ(small[4], 0xAB);
  EXPECT_EQ(w->WriteU8(0), -1);
}

TEST(MemoryStreamTest, Seek) {
  std::vector<uint8_t> bytes(10);
  std::unique_ptr<MemoryStream> s(OpenMemoryStream(bytes.data(), 10, kForReading));
  // Targets outside the block never fail; they end at position 10. That holds below the start too:
  // -20 from the end is 10 - 20 = -10, which gives 10 and not 0. In range, -4 from the end gives
  // 6. The last case shows that a nonzero fromEnd is not enough to count from the end: 0x100 still
  // counts from the start, giving 2.
  struct Case {
    int32_t offset;
    int32_t fromEnd;
    uint32_t position;
  } cases[] = {{3, 0, 3}, {50, 0, 10}, {-4, 1, 6}, {-20, 1, 10}, {0, 1, 10}, {2, 0x100, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(s->Seek(c.offset, c.fromEnd), 0);
    EXPECT_EQ(s->Tell(), static_cast<int32_t>(c.position)) << c.offset << " " << c.fromEnd;
  }
}

// The mode rule, on both classes: reads on a writing stream and writes on a
// reading stream return -1 and change nothing.
TEST(ByteStreamTest, WrongModeOperationsFail) {
  ScratchDir dir;
  std::vector<uint8_t> bytes = Hex("01 02 03 04 05 06 07 08");
  ASSERT_TRUE(WriteWholeFile(dir.File("f"), bytes));
  // Both kinds are held as ByteStream, so the same calls run through the shared interface, and the
  // streams are also deleted through it.
  std::unique_ptr<ByteStream> reading[] = {
      std::unique_ptr<ByteStream>(OpenMemoryStream(bytes.data(), 8, kForReading)),
      std::unique_ptr<ByteStream>(OpenFileStream(dir.File("f").c_str(), kForReading))};
  for (auto& s : reading) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->WriteU8(1), -1);
    EXPECT_EQ(s->WriteU16(1), -1);
    EXPECT_EQ(s->WriteU32(1), -1);
    EXPECT_EQ(s->Write(bytes.data(), 1), -1);
    // Getting the first byte shows that the four refused writes did not move the position.
    EXPECT_EQ(s->ReadU8(), 1);
  }
  EXPECT_EQ(bytes[0], 1);
  std::unique_ptr<ByteStream> writing[] = {
      std::unique_ptr<ByteStream>(OpenMemoryStream(bytes.data(), 8, kForWriting)),
      std::unique_ptr<ByteStream>(OpenFileStream(dir.File("g").c_str(), kForWriting))};
  uint8_t dest[4];
  for (auto& s : writing) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ReadU8(), -1);
    EXPECT_EQ(s->ReadU16(), -1);
    EXPECT_EQ(s->ReadU32(), -1);
    EXPECT_EQ(s->Read(dest, 4), -1);
    EXPECT_EQ(s->Tell(), 0);
  }
}

TEST(FileStreamTest, LittleEndianRoundTrip) {
  ScratchDir dir;
  const std::string path = dir.File("le");
  {
    std::unique_ptr<FileStream> w(OpenFileStream(path.c_str(), kForWriting));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->WriteU32(0x04030201), 0);
    EXPECT_EQ(w->WriteU16(0x12345), 0);  // only the low 16 bits count
    EXPECT_EQ(w->WriteU8(0x1FF), 0);
    EXPECT_EQ(w->Write("xy", 2), 2);
    // Close is checked before the file is read back, as written bytes may wait in the C runtime's
    // buffer until then.
    EXPECT_EQ(w->Close(), 0);
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  EXPECT_EQ(bytes, Hex("01 02 03 04 45 23 ff 78 79"));
  std::unique_ptr<FileStream> r(OpenFileStream(path.c_str(), kForReading));
  EXPECT_EQ(r->ReadU32(), 0x04030201);
  EXPECT_EQ(r->ReadU16(), 0x2345);
  // Offset 7 skips the 4 + 2 + 1 scalar bytes and leaves "xy", so the request for 8 bytes below
  // returns 2.
  EXPECT_EQ(r->Seek(7, kSeekFromStart), 0);
  EXPECT_EQ(r->Tell(), 7);
  uint8_t dest[8];
  EXPECT_EQ(r->Read(dest, 8), 2);
}

// Past the end of a file, each missing byte of a scalar read is 0xFF.
TEST(FileStreamTest, ShortFileReadsFillWithOnes) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("two"), Hex("34 12")));
  std::unique_ptr<FileStream> a(OpenFileStream(dir.File("two").c_str(), kForReading));
  // The stored bytes 34 12 fill the low half and the two missing ones give FF FF above it. The
  // cast is there because ReadU32 returns a signed value.
  EXPECT_EQ(static_cast<uint32_t>(a->ReadU32()), 0xFFFF1234u);
  std::unique_ptr<FileStream> b(OpenFileStream(dir.File("two").c_str(), kForReading));
  EXPECT_EQ(b->ReadU16(), 0x1234);
  // Having read the last byte is not yet the end for a file: IsEof turns nonzero only after a read
  // has run past it. A memory stream reports the end as soon as its last byte is taken.
  EXPECT_EQ(b->IsEof(), 0);
  // At the end ReadU16 gives 0xFFFF, not -1, so a test for -1 misses it, and stored ff ff looks
  // the same. IsEof settles it.
  EXPECT_EQ(b->ReadU16(), 0xFFFF);
  EXPECT_NE(b->IsEof(), 0);
  EXPECT_EQ(b->ReadU8(), -1);
}

TEST(FileStreamTest, OpenMissingAndTruncate) {
  ScratchDir dir;
  EXPECT_EQ(OpenFileStream(dir.File("missing").c_str(), kForReading), nullptr);
  ASSERT_TRUE(WriteWholeFile(dir.File("full"), Hex("01 02 03")));
  // Opening for writing empties an existing file even if nothing is written. The caller owns the
  // stream, and deleting it closes the file before it is read below.
  delete OpenFileStream(dir.File("full").c_str(), kForWriting);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(dir.File("full"), &bytes));
  EXPECT_TRUE(bytes.empty());
}

// A reading memory stream shows its unread bytes where they lie, a writing one
// its unwritten room; neither view moves the position, and Seek moves past
// what was used.
TEST(MemoryStreamTest, UnreadBytesAndRoomAreShownInPlace) {
  std::vector<uint8_t> bytes = Hex("01 02 03 04 05");
  std::unique_ptr<MemoryStream> r(OpenMemoryStream(bytes.data(), 5, kForReading));
  EXPECT_EQ(r->ReadU16(), 0x0201);
  // The 99 is a marker: a view must set the count even when it returns null, so that a caller may
  // loop on the count alone.
  uint32_t count = 99;
  EXPECT_EQ(r->RemainingInMemory(&count), bytes.data() + 2);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(r->Tell(), 2);
  EXPECT_EQ(r->RoomInMemory(&count), nullptr) << "a reading stream offers no room";
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r->Seek(5, kSeekFromStart), 0);
  // At the end the view is an empty range just past the block, not null. Null means that the
  // stream has no such view at all.
  EXPECT_EQ(r->RemainingInMemory(&count), bytes.data() + 5);
  EXPECT_EQ(count, 0u);

  std::vector<uint8_t> block(6, 0);
  std::unique_ptr<MemoryStream> w(OpenMemoryStream(block.data(), 6, kForWriting));
  EXPECT_EQ(w->WriteU8(0xAA), 0);
  uint8_t* room = w->RoomInMemory(&count);
  ASSERT_EQ(room, block.data() + 1);
  EXPECT_EQ(count, 5u);
  room[0] = 0xBB;
  room[1] = 0xCC;
  EXPECT_EQ(w->Tell(), 1);
  // Bytes put straight into the room do not count as written until Seek passes them. From 1 + 2 =
  // 3 the next write lands in block[3]; without the Seek it would overwrite 0xBB.
  EXPECT_EQ(w->Seek(w->Tell() + 2, kSeekFromStart), 0);
  EXPECT_EQ(w->WriteU8(0xDD), 0);
  EXPECT_EQ(block, Hex("aa bb cc dd 00 00"));
  count = 99;
  EXPECT_EQ(w->RemainingInMemory(&count), nullptr) << "a writing stream has nothing to read";
  EXPECT_EQ(count, 0u);

  MemoryStream unattached;
  count = 99;
  EXPECT_EQ(unattached.RemainingInMemory(&count), nullptr);
  EXPECT_EQ(count, 0u);
}

// A file's bytes are not in memory, in either mode.
TEST(FileStreamTest, NothingIsInMemory) {
  ScratchDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("f"), Hex("01 02 03")));
  std::unique_ptr<FileStream> r(OpenFileStream(dir.File("f").c_str(), kForReading));
  std::unique_ptr<FileStream> w(OpenFileStream(dir.File("g").c_str(), kForWriting));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(w, nullptr);
  for (FileStream* s : {r.get(), w.get()}) {
    uint32_t count = 99;
    EXPECT_EQ(s->RemainingInMemory(&count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(s->RoomInMemory(&count), nullptr);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(r->ReadU8(), 1) << "the position stays";
}

// Sync hands the C runtime's buffer to the system: another reader sees every
// byte while the stream is still open.
TEST(FileStreamTest, SyncPutsEveryWrittenByteInTheFile) {
  ScratchDir dir;
  const std::string path = dir.File("synced");
  std::unique_ptr<FileStream> w(OpenFileStream(path.c_str(), kForWriting));
  ASSERT_NE(w, nullptr);
  const std::vector<uint8_t> bytes(1000, 0x5A);
  EXPECT_EQ(w->Write(bytes.data(), 1000), 1000);
  EXPECT_EQ(w->WriteU32(0x04030201), 0);
  EXPECT_EQ(w->Sync(), 0);
  std::vector<uint8_t> seen;
  ASSERT_TRUE(ReadWholeFile(path, &seen));
  std::vector<uint8_t> expected = bytes;
  for (uint8_t b : Hex("01 02 03 04")) expected.push_back(b);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(w->Close(), 0);
  EXPECT_EQ(w->Sync(), -1) << "closed";

  std::unique_ptr<FileStream> r(OpenFileStream(path.c_str(), kForReading));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Sync(), -1) << "a reading stream";
  FileStream unopened;
  EXPECT_EQ(unopened.Sync(), -1);
}

// A write that the device refuses shows in Sync, with the system's reason.
TEST(FileStreamTest, SyncFailsWhenTheDeviceIsFull) {
  std::unique_ptr<FileStream> w(OpenFileStream("/dev/full", kForWriting));
  if (!w) GTEST_SKIP() << "no /dev/full here";
  // This write succeeds because it only reaches the buffer. The device's refusal appears when Sync
  // flushes, so checking the writes alone would miss a full disk.
  EXPECT_EQ(w->WriteU32(0x04030201), 0);
  // Cleared first, so that the ENOSPC below can only come from Sync.
  errno = 0;
  EXPECT_EQ(w->Sync(), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(ByteStreamTest, RemainingBytesLeavesPosition) {
  std::vector<uint8_t> bytes(10);
  std::unique_ptr<MemoryStream> s(OpenMemoryStream(bytes.data(), 10, kForReading));
  s->Seek(3, kSeekFromStart);
  // 10 - 3 = 7 bytes are left, and the position is still 3 afterwards, so a caller can size a read
  // before making it.
  EXPECT_EQ(RemainingBytes(s.get()), 7);
  EXPECT_EQ(s->Tell(), 3);
}

}  // namespace
