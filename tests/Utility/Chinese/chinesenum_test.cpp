// Chinese numerals and number words: digit map, digit strings, numeral
// expressions and numbers in digits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Chinese/ChineseNum.h"
#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

// ---------------------------------------------------------------------------
// ChineseNum2Digit

struct DigitCase {
  const char *utf8;
  const char *digit;
};

TEST(ChineseNum2Digit, MapsEveryNumeralToItsDigit) {
  const DigitCase cases[] = {
      {"零", "0"}, {"○", "0"}, {"一", "1"}, {"壹", "1"}, {"二", "2"}, {"两", "2"},
      {"贰", "2"}, {"三", "3"}, {"叁", "3"}, {"四", "4"}, {"肆", "4"}, {"五", "5"},
      {"六", "6"}, {"七", "7"}, {"八", "8"}, {"九", "9"}, {"玖", "9"},
      // Multipliers are numerals without a digit of their own.
      {"十", ""}, {"百", ""}, {"千", ""}, {"万", ""},
  };
  for (const DigitCase &c : cases) {
    const std::string in = GB(c.utf8);
    char sNum[2] = {'x', 'x'};
    EXPECT_TRUE(ChineseNum2Digit(in.c_str(), sNum)) << c.utf8 << " " << Hex(in);
    EXPECT_STREQ(c.digit, sNum) << c.utf8;
  }
}

TEST(ChineseNum2Digit, RejectsWhatIsNotInTheMapAndLeavesTheResultEmpty) {
  const std::string cases[] = {
      GB("伍"), GB("陆"), GB("柒"), GB("捌"),  // formal 5 to 8 are not in the map
      GB("拾"), GB("亿"), GB("廿"), "5", "a", "",
      GB("一二"),      // two characters whose bytes do not stand in the map
      "\xE3\xA1",      // trail of 零 + lead of ○: found only at an odd offset
  };
  for (const std::string &in : cases) {
    char sNum[2] = {'x', 'x'};
    EXPECT_FALSE(ChineseNum2Digit(in.c_str(), sNum)) << Hex(in);
    EXPECT_STREQ("", sNum) << Hex(in);
  }
}

TEST(ChineseNum2Digit, LongerArgumentYieldsTheDigitWhereItsBytesBegin) {
  const DigitCase cases[] = {{"二两", "2"}, {"三叁", "3"}, {"九玖", "9"}, {"十百千万", ""}};
  for (const DigitCase &c : cases) {
    char sNum[2] = {'x', 'x'};
    EXPECT_TRUE(ChineseNum2Digit(GB(c.utf8).c_str(), sNum)) << c.utf8;
    EXPECT_STREQ(c.digit, sNum) << c.utf8;
  }
}

// ---------------------------------------------------------------------------
// ChineseNumStr2Digit

struct StrCase {
  std::string in;
  bool ok;
  const char *digits;
};

TEST(ChineseNumStr2Digit, ConvertsCharacterByCharacterNotByValue) {
  const StrCase cases[] = {
      {GB("二十三"), true, "23"},
      {GB("一百零五"), true, "105"},
      {GB("两千"), true, "2"},
      {GB("二零零八"), true, "2008"},
      {GB("○七"), true, "07"},
      {GB("壹贰叁肆玖"), true, "12349"},
      {GB("十"), true, ""},
      {"", true, ""},
      // Stops at the first character outside the map, keeping the digits before it.
      {GB("五") + "5", false, "5"},
      {GB("三伍一"), false, "3"},
      {GB("一二三元"), false, "123"},
      {"7", false, ""},
  };
  for (const StrCase &c : cases) {
    // Room for exactly the expected digits and the terminator.
    ExactText sNum = ExactText::Filled(std::strlen(c.digits) + 1);
    EXPECT_EQ(c.ok, ChineseNumStr2Digit(c.in.c_str(), sNum.c())) << Hex(c.in);
    EXPECT_STREQ(c.digits, sNum.c()) << Hex(c.in);
  }
}

TEST(ChineseNumStr2Digit, LoneLeadByteAtTheEndIsLookedUpAlone) {
  // The final 0xC1 is a one-byte character; its byte first occurs in the map
  // at 零 (C1 E3), so it converts to 0. Nothing past the NUL is read.
  ExactText in(GB("三") + "\xC1");
  char sNum[3];
  EXPECT_TRUE(ChineseNumStr2Digit(in.c(), sNum));
  EXPECT_STREQ("30", sNum);
  // 0xA0 occurs nowhere in the map.
  ExactText bad(GB("三") + "\xA0");
  EXPECT_FALSE(ChineseNumStr2Digit(bad.c(), sNum));
  EXPECT_STREQ("3", sNum);
}

// ---------------------------------------------------------------------------
// IsAllChineseNum

TEST(IsAllChineseNum, AcceptsNumeralExpressions) {
  const std::string cases[] = {
      GB("三分之一"), GB("第一"), GB("数十"), GB("百分之五"), GB("三点五"), GB("成千上万"),
      GB("廿"), GB("第三分之一"), GB("分之"), GB("分之分之"), GB("拾佰仟兆"), GB("几十"),
      GB("第"), GB("一·五"), GB("三．五"), GB("三∶五"), GB("一／二"), "",
  };
  for (const std::string &w : cases) {
    ExactText text(w);
    EXPECT_TRUE(IsAllChineseNum(text.c(), 0)) << orvik_test::Utf8(w) << " " << Hex(w);
  }
}

TEST(IsAllChineseNum, RejectsOtherWords) {
  const std::string cases[] = {
      GB("一第"),  // the prefix only as first character
      GB("数第"), GB("五个"), GB("伍拾元"), GB("三分"), "123", GB("一") + "a", "a" + GB("一"),
      GB("一分"),  // ends inside the infix: compared no further than the NUL
  };
  for (const std::string &w : cases) {
    ExactText text(w);
    EXPECT_FALSE(IsAllChineseNum(text.c(), 0)) << Hex(w);
  }
}

TEST(IsAllChineseNum, ExplicitLengthBoundsTheScan) {
  std::string w = GB("三五个");
  EXPECT_TRUE(IsAllChineseNum(&w[0], 4));
  EXPECT_FALSE(IsAllChineseNum(&w[0], 0));
  std::string f = GB("三分之一个");
  EXPECT_TRUE(IsAllChineseNum(&f[0], 8));
  EXPECT_FALSE(IsAllChineseNum(&f[0], 10));
}

TEST(IsAllChineseNum, LoneLeadByteAtTheEndPairsWithTheTerminator) {
  // The last pair is the lead byte and the NUL, looked up as one byte: 0xC1
  // begins the numeral set (零), 0xA0 occurs nowhere in it.
  ExactText found(GB("一") + "\xC1");
  EXPECT_TRUE(IsAllChineseNum(found.c(), 0));
  ExactText absent(GB("一") + "\xA0");
  EXPECT_FALSE(IsAllChineseNum(absent.c(), 0));
}

// ---------------------------------------------------------------------------
// IsAllNum

TEST(IsAllNum, AcceptsNumbersInDigits) {
  const std::string cases[] = {
      "", "+", "-5", GB("第") + "5", "12", "3.5", "3.", "50%", "50" + GB("％"),
      "12.5" + GB("‰"), "5" + GB("万"), "5" + GB("百万"), "0.5" + GB("百"), "5." + GB("百万"),
      "3.5" + GB("％"), "12" + GB("∶") + "30", GB("１２∶３０"), GB("±３"), GB("３") + "/4",
      "1/2", "-.5", GB("＋５"), GB("—") + "3" /* ― A1 AA */, "3" + GB("·") + "5",
      GB("３．５"), GB("３") + ".5", GB("５") + "%", "5" + GB("亿兆"),
      // No digit is required: a lone percent sign or unit run is a number too.
      "%", GB("万"),
  };
  for (const std::string &s : cases) {
    ExactText text(s);
    EXPECT_TRUE(IsAllNum(text.u(), 0)) << orvik_test::Utf8(s) << " " << Hex(s);
  }
}

TEST(IsAllNum, RejectsEverythingElse) {
  const std::string cases[] = {
      ".5",  // a separator is never the first character
      "3.5x", "3.x", "3.5%x", "3.5.6", "3..5",
      "12:30",  // an ASCII colon is no separator
      "1,000", "5" + GB("万") + "5", "5%" + GB("万"), "5" + GB("％万"), "3.5" + GB("亿元"),
      GB("第五"), "5a", "5" + GB("．５"),  // ASCII digits cannot continue with full-width ones
      "++5", "5%%", "a",
  };
  for (const std::string &s : cases) {
    ExactText text(s);
    EXPECT_FALSE(IsAllNum(text.u(), 0)) << orvik_test::Utf8(s) << " " << Hex(s);
  }
}

TEST(IsAllNum, ExplicitLengthBoundsTheScan) {
  std::string s = "12ab";
  EXPECT_TRUE(IsAllNum(reinterpret_cast<unsigned char *>(&s[0]), 2));
  EXPECT_FALSE(IsAllNum(reinterpret_cast<unsigned char *>(&s[0]), 3));
  std::string t = "3.5x";
  EXPECT_TRUE(IsAllNum(reinterpret_cast<unsigned char *>(&t[0]), 3));
}

TEST(IsAllNum, LoneLeadByteAtTheEndIsNoMemberOfAnySet) {
  // 0xB0 and 0xA3 begin 百 and the full-width forms, but alone before the
  // NUL they are a truncated character: never a unit, percent or digit.
  const std::string cases[] = {"5\xB0", GB("５") + "\xA3", "\xA3", "+\xA1"};
  for (const std::string &s : cases) {
    ExactText text(s);
    EXPECT_FALSE(IsAllNum(text.u(), 0)) << Hex(s);
  }
}

}  // namespace
