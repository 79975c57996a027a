// Names between the engine's Shift-JIS and the UTF-8 that POSIX disks keep.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "stream/sjis_text.h"
#include "stream/sjis_utf8_posix.h"

namespace {

// Both ways, and back: each name that has both forms keeps them.
TEST(SjisUtf8Test, NamesConvertBothWays) {
  const struct {
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {"book.bin", "book.bin"},
      {"\x92\xE8\x90\xD5.txt", "定跡.txt"},
      // "ソ" ends in 5C, the byte of "\": it stays a second byte.
      {"\x83\x5C\\x", "ソ\\x"},
      {"\xB1\xB2", "ｱｲ"},  // half-width katakana, one byte each
      {"\x81\x60", "～"},  // the full-width tilde, as Windows reads 81 60
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const Utf8Text utf8 = Utf8FromSjis(c.sjis);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8.get()), c.utf8);
    const SjisText sjis = SjisFromUtf8(c.utf8);
    ASSERT_NE(sjis, nullptr);
    EXPECT_EQ(std::string(sjis.get()), c.sjis);
    EXPECT_TRUE(IsUtf8Text(c.utf8));
  }
}

// What has no form on the other side is refused, never guessed: a name that
// fails here would otherwise reach the disk as another name.
TEST(SjisUtf8Test, WhatHasNoOtherFormIsRefused) {
  const char* notShiftJis[] = {
      "\x92",           // a lead byte without its second byte
      "a\x81\x20.txt",  // a second byte that no character has
      "\xFF.txt",       // no character at all
  };
  for (const char* sjis : notShiftJis) {
    errno = 0;
    EXPECT_EQ(Utf8FromSjis(sjis), nullptr) << sjis;
    EXPECT_EQ(errno, EILSEQ);
  }
  const struct {
    const char* utf8;
    bool isUtf8;
  } noShiftJis[] = {
      {"café.txt", true},  // a character that code page 932 lacks
      // Characters that the converter maps onto others: "¥" onto "\", a
      // folder separator, and "‾" onto "~".
      {"a¥b.txt", true},
      {"‾.txt", true},
      {"\xFF.txt", false},      // no UTF-8
      {"\xE5\xAE.txt", false},  // a character cut short
  };
  for (const auto& c : noShiftJis) {
    errno = 0;
    EXPECT_EQ(SjisFromUtf8(c.utf8), nullptr) << c.utf8;
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(IsUtf8Text(c.utf8), c.isUtf8) << c.utf8;
  }
}

// Code page 932 writes a few hundred characters with two or three codes (the
// NEC and IBM rows). Each character keeps the one code that its UTF-8 converts
// back to; a name spelled with another code is refused, not taken as a second
// name of the same file on the disk.
TEST(SjisUtf8Test, EachCharacterHasOneCode) {
  const struct {
    const char* other;
    const char* kept;
    const char* utf8;
  } cases[] = {
      {"\xFA\x4A.txt", "\x87\x54.txt", "Ⅰ.txt"},  // IBM row: the NEC code is kept
      {"\xED\x40", "\xFA\x5C", "纊"},             // NEC-selected IBM row: the IBM code is kept
      {"\xEE\xF9", "\x81\xCA", "￢"},             // "¬": the JIS code is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    errno = 0;
    EXPECT_EQ(Utf8FromSjis(c.other), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    const Utf8Text utf8 = Utf8FromSjis(c.kept);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8.get()), c.utf8);
    const SjisText sjis = SjisFromUtf8(c.utf8);
    ASSERT_NE(sjis, nullptr);
    EXPECT_EQ(std::string(sjis.get()), c.kept);
  }
  // Every double-byte code: taken only where it is its character's one code,
  // so that no two codes that are taken lead to one UTF-8 name.
  int taken = 0, refused = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const char code[3] = {static_cast<char>(lead), static_cast<char>(trail), '\0'};
      const Utf8Text utf8 = Utf8FromSjis(code);
      if (!utf8) {
        ++refused;
        continue;
      }
      ++taken;
      const SjisText back = SjisFromUtf8(utf8.get());
      ASSERT_NE(back, nullptr) << std::hex << lead << " " << trail;
      EXPECT_EQ(std::string(back.get()), std::string(code)) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_GT(taken, 7000);
  EXPECT_GT(refused, 0);
}

// Text that is only shown (the support log, a terminal) decodes every code
// that code page 932 defines, also the second code of a character that names
// refuse (FA 4A is "Ⅰ" too); what it does not define does not decode.
TEST(SjisUtf8Test, ShownTextDecodesEveryDefinedCode) {
  const struct {
    const char* code;
    bool decodes;
    uint32_t codePoint;
  } cases[] = {
      {"\x87\x54", true, 0x2160},  // "Ⅰ", its one code for names
      {"\xFA\x4A", true, 0x2160},  // "Ⅰ" again, which a name may not spell so
      {"\xB1", true, 0xFF71},      // half-width katakana a
      {"\x92\xE8", true, 0x5B9A},  // "定"
      {"\x85\x40", false, 0},      // a code that code page 932 does not define
      {"\x81\x20", false, 0},      // a second byte that no character has
  };
  for (const auto& c : cases) {
    uint32_t codePoint = 0;
    EXPECT_EQ(DecodeSjisCharacter(c.code, strlen(c.code), &codePoint), c.decodes) << c.code;
    if (c.decodes) {
      EXPECT_EQ(codePoint, c.codePoint) << c.code;
    }
  }
  EXPECT_EQ(Utf8FromSjis("\xFA\x4A"), nullptr);
}

}  // namespace
