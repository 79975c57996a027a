/*
 * Checks how names are made fit to show: readable characters pass unchanged, and other bytes
 * become a backslash, x and two hex digits. Each table row is appended to a new TextBuffer and
 * compared whole, once by the Shift-JIS rules and once by the UTF-8 rules.
 */
#include "stream/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* label;
  const char* in;
  const char* shown;
};

// Shift-JIS as the engine's names hold it: what may be shown stays, every
// other byte is spelt out, so that no name can break a line, send an escape
// sequence or hide the bytes it holds.
TEST(ShownTextTest, ShiftJisKeepsTextAndSpellsOutTheRest) {
  // A 5C after a lead byte belongs to that character and stays. A lead byte without a valid second
  // byte is spelt out alone, and the next byte is then judged by itself: 83 0D gives two escapes.
  const Case cases[] = {
      {"plain ASCII and a separator", "data\\book.bin", "data\\book.bin"},
      {"kanji, a second byte 0x5C, half-width katakana", "\x95\x5C\\\x83\x5C.txt \xB1\xDF",
       "\x95\x5C\\\x83\x5C.txt \xB1\xDF"},
      {"CR LF cannot start a forged line", "a.txt\r\n==== outcome: updated", "a.txt\\x0D\\x0A==== outcome: updated"},
      {"an escape sequence loses its ESC and BEL", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"DEL, 0x80, 0xA0 and 0xFD-0xFF", "\x7F\x80\xA0\xFD\xFE\xFF", "\\x7F\\x80\\xA0\\xFD\\xFE\\xFF"},
      {"a lead byte at the end", "ab\x83", "ab\\x83"},
      {"a lead byte before a byte no character ends with", "\x83\x0D\x0A", "\\x83\\x0D\\x0A"},
      {"a lead byte before 0x7F", "\x83\x7F", "\\x83\\x7F"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    ASSERT_EQ(AppendShownSjis(c.in, &out), 0) << c.label;
    EXPECT_EQ(std::string(out.text), c.shown) << c.label;
  }
}

TEST(ShownTextTest, Utf8KeepsTextAndSpellsOutTheRest) {
  // Refused sequences are spelt byte by byte. In 80 95 5C only the first two are, since 5C is a
  // plain ASCII backslash. One literal is split before its "b", which the hex escape would
  // otherwise swallow.
  const Case cases[] = {
      {"ASCII, kanji and an emoji", "定跡 book \xF0\x9F\x98\x80", "定跡 book \xF0\x9F\x98\x80"},
      {"C0 controls", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
      {"ESC and DEL", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      {"a C1 control (U+009B, CSI) byte by byte", "x\xC2\x9B", "x\\xC2\\x9B"},
      {"right-to-left override and line separator",
       "a\xE2\x80\xAE"
       "b\xE2\x80\xA8",
       "a\\xE2\\x80\\xAEb\\xE2\\x80\\xA8"},
      {"no UTF-8: a lone second byte, Shift-JIS", "\x80\x95\x5C", "\\x80\\x95\\"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut short at the end", "ok\xE5\xAE", "ok\\xE5\\xAE"},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    ASSERT_EQ(AppendShownUtf8(c.in, &out), 0) << c.label;
    EXPECT_EQ(std::string(out.text), c.shown) << c.label;
  }
}

TEST(ShownTextTest, AppendsToWhatIsThere) {
  TextBuffer out;
  // Reset(1) leaves room for the terminator only, so both appends must grow the buffer and keep
  // its text.
  ASSERT_EQ(out.Reset(1), 0);
  ASSERT_EQ(out.Append("name: "), 0);
  ASSERT_EQ(AppendShownSjis("a\nb", &out), 0);
  EXPECT_STREQ(out.text, "name: a\\x0Ab");
}

}  // namespace
