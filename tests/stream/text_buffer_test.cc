#include "stream/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextBufferTest, NewBufferHasNoStorage) {
  TextBuffer buffer;
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.text, nullptr);
}

TEST(TextBufferTest, AppendGrowsExactly) {
  struct Step {
    const char* piece;
    int32_t capacity;
    const char* text;
  };
  const Step steps[] = {
      {"abc", 4, "abc"},
      {"de", 6, "abcde"},
      {"", 6, "abcde"},
      // A double-byte Shift-JIS character counts two bytes.
      {"\x83\x5C", 8, "abcde\x83\x5C"},
  };
  TextBuffer buffer;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.piece);
    ASSERT_EQ(buffer.Append(step.piece), 0);
    EXPECT_EQ(buffer.capacity, step.capacity);
    EXPECT_STREQ(buffer.text, step.text);
  }
}

TEST(TextBufferTest, AppendingEmptyStringToNewBufferAllocatesOneByte) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Append(""), 0);
  EXPECT_EQ(buffer.capacity, 1);
  EXPECT_STREQ(buffer.text, "");
}

TEST(TextBufferTest, ResetKeepsStorageThatFits) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Reset(8), 0);
  strcpy(buffer.text, "1234567");
  char* storage = buffer.text;
  ASSERT_EQ(buffer.Reset(3), 0);
  EXPECT_EQ(buffer.capacity, 8);
  EXPECT_EQ(buffer.text, storage);
  EXPECT_STREQ(buffer.text, "");
  ASSERT_EQ(buffer.Reset(8), 0);
  EXPECT_EQ(buffer.capacity, 8);
  EXPECT_EQ(buffer.text, storage);
}

TEST(TextBufferTest, ResetBeyondCapacityReplacesStorageAndEmptiesString) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Append("1234567"), 0);
  ASSERT_EQ(buffer.Reset(16), 0);
  EXPECT_EQ(buffer.capacity, 16);
  EXPECT_STREQ(buffer.text, "");
  // The whole new storage is usable, as a system call writing into it expects.
  memset(buffer.text, 'x', 15);
  buffer.text[15] = '\0';
  EXPECT_EQ(strlen(buffer.text), 15u);
}

TEST(TextBufferTest, ResetBelowOneOnEmptyBufferStillGivesAnEmptyString) {
  for (int32_t size : {0, -5}) {
    SCOPED_TRACE(size);
    TextBuffer buffer;
    ASSERT_EQ(buffer.Reset(size), 0);
    EXPECT_EQ(buffer.capacity, 1);
    EXPECT_STREQ(buffer.text, "");
  }
}

TEST(TextBufferTest, GrowKeepsTheString) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Reset(8), 0);
  strcpy(buffer.text, "1234567");
  char* storage = buffer.text;
  ASSERT_EQ(buffer.Grow(4), 0);
  EXPECT_EQ(buffer.capacity, 8);
  EXPECT_EQ(buffer.text, storage);
  EXPECT_STREQ(buffer.text, "1234567");
  ASSERT_EQ(buffer.Grow(16), 0);
  EXPECT_EQ(buffer.capacity, 16);
  EXPECT_STREQ(buffer.text, "1234567");
}

TEST(TextBufferTest, GrowOnNewBufferAllocatesAnEmptyString) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Grow(5), 0);
  EXPECT_EQ(buffer.capacity, 5);
  EXPECT_STREQ(buffer.text, "");
}

TEST(TextBufferTest, AppendAfterResetToLargeSizeReusesStorage) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Reset(64), 0);
  char* storage = buffer.text;
  ASSERT_EQ(buffer.Append("C:\\Games"), 0);
  ASSERT_EQ(buffer.Append("\\"), 0);
  EXPECT_EQ(buffer.capacity, 64);
  EXPECT_EQ(buffer.text, storage);
  EXPECT_STREQ(buffer.text, "C:\\Games\\");
}

TEST(TextBufferTest, ReleaseIsRepeatableAndLeavesAReusableBuffer) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Append("abc"), 0);
  buffer.Release();
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.text, nullptr);
  buffer.Release();
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.text, nullptr);
  ASSERT_EQ(buffer.Append("xy"), 0);
  EXPECT_EQ(buffer.capacity, 3);
  EXPECT_STREQ(buffer.text, "xy");
}

}  // namespace
