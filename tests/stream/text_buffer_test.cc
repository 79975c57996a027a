/*
 * Checks the growable string buffer: its capacity, its text and when its storage may move. A table
 * of steps drives Append, Reset and Grow on one buffer per case, so each step builds on the state
 * the last one left. Capacity counts the terminator, so "abc" needs 4.
 */
#include "stream/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Until the first Append, Reset or Grow the text is null, not an empty string, so it must not be
// read as one.
TEST(TextBufferTest, NewBufferHasNoStorage) {
  TextBuffer buffer;
  EXPECT_EQ(buffer.capacity, 0);
  EXPECT_EQ(buffer.text, nullptr);
}

// How the storage grows: each case starts from a new buffer and takes its
// steps in order; after each, the capacity, the text and whether the storage
// stayed where it was.
TEST(TextBufferTest, StorageGrowsOnlyAsItMust) {
  enum Op { kAppend, kReset, kGrow, kFill };  // kFill writes `text` into the storage as a system call would
  struct Step {
    Op op;
    const char* text;  // kAppend, kFill
    int32_t size;      // kReset, kGrow
    int32_t capacity;
    const char* after;
    // False means unchecked, not moved: an allocator may extend a block in place or hand out the
    // same address again.
    bool sameStorage;  // the storage stayed (not checked on a first allocation)
  };
  // Appends grow to the exact need: 4 for "abc", then 6 for "abcde". Reset and Grow never shrink,
  // so Reset(3) on 8 keeps 8, and a Reset of 0 or -5 on a new buffer still gives 1. Reset drops
  // the string, while Grow keeps it.
  struct Case {
    const char* label;
    std::vector<Step> steps;
  } cases[] = {
      {"appends grow exactly",
       {{kAppend, "abc", 0, 4, "abc", false},
        {kAppend, "de", 0, 6, "abcde", false},
        {kAppend, "", 0, 6, "abcde", true},
        // A double-byte Shift-JIS character counts two bytes.
        {kAppend, "\x83\x5C", 0, 8, "abcde\x83\x5C", false}}},
      {"an empty append to a new buffer", {{kAppend, "", 0, 1, "", false}}},
      {"a reset keeps storage that fits and empties the string",
       {{kReset, nullptr, 8, 8, "", false},
        {kFill, "1234567", 0, 8, "1234567", true},
        {kReset, nullptr, 3, 8, "", true},
        {kReset, nullptr, 8, 8, "", true}}},
      {"a reset beyond the capacity gives new storage, all of it usable",
       {{kAppend, "1234567", 0, 8, "1234567", false},
        {kReset, nullptr, 16, 16, "", false},
        {kFill, "xxxxxxxxxxxxxxx", 0, 16, "xxxxxxxxxxxxxxx", true}}},
      {"a reset below one on a new buffer", {{kReset, nullptr, 0, 1, "", false}}},
      {"a negative reset on a new buffer", {{kReset, nullptr, -5, 1, "", false}}},
      {"growing keeps the string",
       {{kReset, nullptr, 8, 8, "", false},
        {kFill, "1234567", 0, 8, "1234567", true},
        {kGrow, nullptr, 4, 8, "1234567", true},
        {kGrow, nullptr, 16, 16, "1234567", false}}},
      {"growing a new buffer", {{kGrow, nullptr, 5, 5, "", false}}},
      {"appends after a large reset reuse its storage",
       {{kReset, nullptr, 64, 64, "", false},
        {kAppend, "C:\\Games", 0, 64, "C:\\Games", true},
        {kAppend, "\\", 0, 64, "C:\\Games\\", true}}},
  };
  for (const Case& c : cases) {
    TextBuffer buffer;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(std::string(c.label) + ", step " + std::to_string(i));
      // Taken before the step, since a step that reallocates replaces the pointer.
      char* before = buffer.text;
      switch (step.op) {
        case kAppend:
          ASSERT_EQ(buffer.Append(step.text), 0);
          break;
        case kReset:
          ASSERT_EQ(buffer.Reset(step.size), 0);
          break;
        case kGrow:
          ASSERT_EQ(buffer.Grow(step.size), 0);
          break;
        case kFill:
          // The copy checks no bounds, so a kFill text must fit with its terminator: fifteen x
          // fill a capacity of 16 exactly.
          strcpy(buffer.text, step.text);
          break;
      }
      EXPECT_EQ(buffer.capacity, step.capacity);
      EXPECT_STREQ(buffer.text, step.after);
      if (step.sameStorage) {
        EXPECT_EQ(buffer.text, before);
      }
    }
  }
}

// Release returns the buffer to its new state, so a second call finds nothing to free, and a later
// Append allocates afresh: "xy" takes 3.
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
