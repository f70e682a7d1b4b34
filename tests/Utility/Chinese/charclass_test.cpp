// Character readers, membership counting and whole-string classes.
#include "Chinese/CharClass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

// ---------------------------------------------------------------------------
// Getchar

TEST(CharClassGetchar, CopiesOneCharacterAndReportsItsLength) {
  struct Case {
    std::string in, want;
    size_t len;
  } cases[] = {
      {"", "", 0},
      {"a", "a", 1},
      {"ab", "a", 1},
      {GB("北京"), GB("北"), 2},
      {GB("北") + "x", GB("北"), 2},
      {"\xB0", "\xB0", 1},         // lone lead byte at the end: one byte
      {"\x80" "a", "\x80" "a", 2},  // any high byte leads a pair
      {"\xFF\x01", "\xFF\x01", 2},
  };
  for (const Case &c : cases) {
    ExactText in(c.in);
    char out[3] = {'#', '#', '#'};
    EXPECT_EQ(c.len, Getchar(in.c(), out)) << Hex(c.in);
    EXPECT_EQ(c.want, std::string(out)) << Hex(c.in);
  }
}

TEST(CharClassGetchar, CodeFormGivesPairCodeSignedLoneByteOrMinusOne) {
  struct Case {
    std::string in;
    int code;
    size_t len;
  } cases[] = {
      {"", -1, 0},
      {"a", 'a', 1},
      {"Ab", 'A', 1},
      {"\xB0\xA1", 0xB0 * 256 + 0xA1, 2},
      {GB("北"), 0xB1B1, 2},
      {"\xFE\xFE", 0xFEFE, 2},
      {"\xB0", -80, 1},  // lone lead byte: the byte as signed char
      {"\xFF", -1, 1},
      {"\x80", -128, 1},
  };
  for (const Case &c : cases) {
    ExactText in(c.in);
    int code = 12345;
    EXPECT_EQ(c.len, Getchar(in.c(), &code)) << Hex(c.in);
    EXPECT_EQ(c.code, code) << Hex(c.in);
  }
}

// ---------------------------------------------------------------------------
// GetUTF8Char

TEST(CharClassUtf8, LengthFollowsFirstByteAndStopsAtTheEnd) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"ab", "a"},
      {"\x80z", "\x80"},                 // stray continuation byte
      {"\xBF\xBF", "\xBF"},
      {"\xC3\xA9x", "\xC3\xA9"},         // é
      {"\xE4\xB8\xAD!", "\xE4\xB8\xAD"},  // 中
      {"\xF0\x9F\x98\x80.", "\xF0\x9F\x98\x80"},
      {"\xF8\x88\x80\x80\x80.", "\xF8\x88\x80\x80\x80"},
      {"\xFC\x84\x80\x80\x80\x80.", "\xFC\x84\x80\x80\x80\x80"},
      {"\xFF" "abcdef", "\xFF" "abcde"},  // 6 by the first byte, others unchecked
      {"\xE4\xB8", "\xE4\xB8"},          // first two bytes of a three-byte sequence
      {"\xF0" "a", "\xF0" "a"},
      {"\xFC", "\xFC"},
  };
  for (const Case &c : cases) {
    ExactText in(c.in);
    char out[7];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c.want.size(), GetUTF8Char(in.c(), out)) << Hex(c.in);
    EXPECT_EQ(c.want, std::string(out)) << Hex(c.in);
  }
}

// ---------------------------------------------------------------------------
// GetCharCode

std::vector<tuint> WalkCodes(const std::string &text, tuint nSize, std::vector<tuint> *steps) {
  std::vector<tuint> codes;
  const tuint end = nSize != 0 ? nSize : static_cast<tuint>(text.size());
  tuint i = 0;
  while (i < end) {
    tuint before = i;
    codes.push_back(GetCharCode(text.c_str(), i, nSize));
    steps->push_back(i - before);
  }
  return codes;
}

TEST(CharClassGetCharCode, WalksTextFoldingCapitals) {
  struct Case {
    std::string text;
    tuint nSize;
    std::vector<tuint> codes, steps;
  } cases[] = {
      {"AB", 2, {0x61, 0x62}, {1, 1}},
      {"aZ@[`{", 6, {'a', 'z', '@', '[', '`', '{'}, {1, 1, 1, 1, 1, 1}},
      {"\xB0\xA1", 2, {176 * 256 + 161}, {2}},
      {"x" + GB("北京"), 5, {'x', 0xB1B1, 0xBEA9}, {1, 2, 2}},
      {"a\xC8", 2, {'a', 0xC8}, {1, 1}},       // high byte at nSize - 1
      {"\xB0\xA1\x80", 3, {0xB0A1, 0x80}, {2, 1}},
      {"\xB0\xA1\xB0\xA1", 3, {0xB0A1, 0xB0}, {2, 1}},  // nSize cuts the pair
      {"Q" + GB("中"), 0, {'q', 0xD6D0}, {1, 2}},  // 0: whole string
  };
  for (const Case &c : cases) {
    std::vector<tuint> steps;
    EXPECT_EQ(c.codes, WalkCodes(c.text, c.nSize, &steps)) << Hex(c.text);
    EXPECT_EQ(c.steps, steps) << Hex(c.text);
  }
}

TEST(CharClassGetCharCode, ZeroSizeNeverReadsPastTheTerminator) {
  ExactText t("a\xB0");  // lone lead byte at the end
  tuint i = 1;
  EXPECT_EQ(0xB0u, GetCharCode(t.c(), i, 0));
  EXPECT_EQ(2u, i);
}

// ---------------------------------------------------------------------------
// sgets

std::vector<std::string> Lines(const char *buffer, std::vector<const char *> *next) {
  std::vector<std::string> lines;
  std::vector<char> line(256, '#');
  const char *p = buffer;
  do {
    char *n = sgets(p, line.data());
    lines.emplace_back(line.data());
    next->push_back(n);
    p = n;
  } while (p != nullptr);
  return lines;
}

TEST(CharClassSgets, SplitsOnRunsOfLineBreaks) {
  struct Case {
    std::string buf;
    std::vector<std::string> lines;
    std::vector<size_t> next;  // offset of each next-line pointer; npos = null
  } cases[] = {
      {"a\r\n\r\nb", {"a", "b"}, {5, std::string::npos}},
      {"\nx", {"", "x"}, {1, std::string::npos}},
      {"abc", {"abc"}, {std::string::npos}},
      {"one\ntwo\r\n", {"one", "two"}, {4, std::string::npos}},
      {"\r\r\n\n", {""}, {std::string::npos}},
      {"", {""}, {std::string::npos}},
      {GB("北京") + "\r" + GB("上海"), {GB("北京"), GB("上海")}, {5, std::string::npos}},
  };
  for (const Case &c : cases) {
    ExactText buf(c.buf);
    std::vector<const char *> next;
    EXPECT_EQ(c.lines, Lines(buf.c(), &next)) << Hex(c.buf);
    ASSERT_EQ(c.next.size(), next.size()) << Hex(c.buf);
    for (size_t k = 0; k < next.size(); ++k) {
      if (c.next[k] == std::string::npos) {
        EXPECT_EQ(nullptr, next[k]) << Hex(c.buf) << " line " << k;
      } else {
        EXPECT_EQ(buf.c() + c.next[k], next[k]) << Hex(c.buf) << " line " << k;
      }
    }
  }
}

TEST(CharClassSgets, NullBufferGivesEmptyLineAndNull) {
  char line[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(nullptr, sgets(nullptr, line));
  EXPECT_STREQ("", line);
}

// ---------------------------------------------------------------------------
// CC_Find

TEST(CharClassCCFind, FindsMembersOnlyAtCharacterBoundaries) {
  const std::string marks = GB("。！？；");
  // 啊 B0A1, “ A1B0, 　 A1A1: the ideographic space's bytes first occur
  // across 啊 and “, at offset 1, so the member at offset 4 is not found.
  const std::string trap = GB("啊“　");
  struct Case {
    std::string set, ch;
    long offset;  // -1: null
  } cases[] = {
      {marks, GB("。"), 0},
      {marks, GB("！"), 2},
      {marks, GB("；"), 6},
      {marks, GB("，"), -1},
      {marks, "", -1},
      {marks, "a", -1},
      {trap, GB("“"), 2},
      {trap, GB("　"), -1},  // odd first occurrence hides the member
      {trap, "\xB0", 0},      // one byte matched as a substring
      {trap, "\xA1", -1},     // first found at offset 1
      {"", GB("。"), -1},
  };
  for (const Case &c : cases) {
    const char *hit = CC_Find(c.set.c_str(), c.ch.c_str());
    if (c.offset < 0) {
      EXPECT_EQ(nullptr, hit) << Hex(c.set) << " / " << Hex(c.ch);
    } else {
      EXPECT_EQ(c.set.c_str() + c.offset, hit) << Hex(c.set) << " / " << Hex(c.ch);
    }
  }
}

// ---------------------------------------------------------------------------
// GetCharCount

TEST(CharClassGetCharCount, CountsMembersWithinTheScan) {
  const std::string marks = GB("。！？；");
  struct Case {
    std::string set, word;
    size_t nLen;
    size_t count;
  } cases[] = {
      {marks, GB("你好。世界！"), 0, 2},
      {marks, GB("你好。世界！"), 6, 1},
      {marks, GB("你好。世界！"), 4, 0},
      {marks, "hello. world!", 0, 0},            // ASCII bytes never in a GB set
      {marks, GB("？？？"), 0, 3},
      {GB("零一二"), GB("一百零二"), 0, 3},
      {marks, GB("你。"), 3, 1},                  // last lead takes the byte after
      {marks, GB("啊") + "\xA1", 0, 1},            // lone lead + NUL = prefix of 。
      {GB("！"), "ab\xA1", 0, 0},                 // A1 first at an odd offset
      {"abc", "xbz", 0, 1},                     // one-byte members by byte search
      {marks, std::string("a\0b", 3), 3, 1},     // the NUL matches the terminator
      {marks, GB("。") + '\0' + GB("。"), 5, 3},
  };
  for (const Case &c : cases) {
    ExactText word(c.word);
    EXPECT_EQ(c.count, GetCharCount(c.set.c_str(), word.c(), c.nLen))
        << Hex(c.set) << " / " << Hex(c.word) << " nLen " << c.nLen;
  }
}

TEST(CharClassGetCharCount, LoneLeadAfterEmbeddedNulStaysInsideTheBuffer) {
  // Two bytes, no terminator after them: a NUL and a lone lead byte. The
  // lead byte may not take a trail from beyond the caller's length.
  ExactText word = ExactText::Raw(std::string("\0\xA1", 2));
  EXPECT_EQ(2u, GetCharCount(GB("。").c_str(), word.c(), 2));
}

// ---------------------------------------------------------------------------
// countChar

TEST(CharClassCountChar, CountsCharactersWithTheCode) {
  const std::string zhong = GB("中");  // D6 D0
  struct Case {
    std::string s;
    unsigned nLen, ch, count;
  } cases[] = {
      {"a" + zhong, 3, 0xD6D0, 1},
      {"a" + zhong, 3, 'a', 1},
      {"a" + zhong, 3, 0xD6, 0},
      {"a" + zhong, 0, 0xD6D0, 1},        // 0: whole string
      {zhong + zhong, 3, 0xD6, 1},        // pair cut by the length
      {zhong + zhong, 3, 0xD6D0, 1},
      {"\xD0\xD6\xD0", 3, 0xD6D0, 0},     // never pairs across a boundary
      {"banana", 6, 'a', 3},
      {"banana", 3, 'a', 1},
      {"A", 1, 'a', 0},                   // no case folding here
  };
  for (const Case &c : cases) {
    ExactText s(c.s);
    EXPECT_EQ(c.count, countChar(s.c(), c.nLen, c.ch)) << Hex(c.s) << " ch " << c.ch;
  }
}

// ---------------------------------------------------------------------------
// isLetter / isDigit

TEST(CharClassBytes, LettersAndDigitsAreAsciiOnly) {
  const std::string letters = "AZaz", digits = "09", neither = "@[`{/: \x7F";
  for (char ch : letters) {
    EXPECT_TRUE(isLetter(ch)) << ch;
    EXPECT_FALSE(isDigit(ch)) << ch;
  }
  for (char ch : digits) {
    EXPECT_TRUE(isDigit(ch)) << ch;
    EXPECT_FALSE(isLetter(ch)) << ch;
  }
  for (char ch : neither) {
    EXPECT_FALSE(isLetter(ch)) << int(ch);
    EXPECT_FALSE(isDigit(ch)) << int(ch);
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_FALSE(isLetter(static_cast<char>(b))) << b;
    EXPECT_FALSE(isDigit(static_cast<char>(b))) << b;
  }
}

// ---------------------------------------------------------------------------
// Whole-string classes

using ClassFn = bool (*)(unsigned char *);

struct ClassCase {
  std::string text;
  bool want;
};

void CheckClass(const char *name, ClassFn fn, const std::vector<ClassCase> &cases) {
  for (const ClassCase &c : cases) {
    ExactText t(c.text);
    EXPECT_EQ(c.want, fn(t.u())) << name << "(" << Hex(c.text) << ")";
  }
}

TEST(CharClassWholeString, IsAllChinese) {
  CheckClass("IsAllChinese", IsAllChinese,
             {{"", true},
              {GB("北京"), true},
              {GB("北京") + "a", false},  // odd length
              {GB("北") + "a" + GB("京"), false},
              {"a", false},
              {GB("，"), false},
              {"\xB0", false},            // lone lead byte
              {"\xF7\xA1", true},
              {"\xF8\xA1", false},
              {"\xAF\xA1", false},
              {"\xB0" "A", true}});        // trail bytes not examined
}

TEST(CharClassWholeString, IsAllNonChinese) {
  CheckClass("IsAllNonChinese", IsAllNonChinese,
             {{"", true},
              {"abc", true},
              {GB("，。１Ａ"), true},
              {"a" + GB("北"), false},
              {GB("，北"), false},
              {"\x80\xB0\xA1", false},  // 0x80 is one byte, then a Chinese lead
              {"\x81\xB0", true},       // 0x81 takes B0 as its trail
              {"ab\xA3", true}});       // lone high byte at the end
}

TEST(CharClassWholeString, IsAllDelimiter) {
  CheckClass("IsAllDelimiter", IsAllDelimiter,
             {{"", true},
              {GB("，。！"), true},
              {GB("１Ａｚ"), true},  // full-width digits and letters are in row A3
              {GB("、…"), true},
              {GB("，北"), false},
              {GB("，") + "a", false},
              {GB("①"), false},
              {GB("，") + "\xA1", false},  // lone lead byte
              {"a", false}});
}

TEST(CharClassWholeString, IsAllLetter) {
  CheckClass("IsAllLetter", IsAllLetter,
             {{"", true},
              {GB("ＡＺａｚ"), true},
              {GB("Ｍ"), true},
              {GB("１"), false},
              {GB("ＡＢ") + "a", false},
              {"\xA3\xC0", false},  // ＠
              {"\xA3\xDB", false},  // ［
              {"\xA3\xE0", false},  // ｀
              {"\xA3\xFB", false},  // ｛
              {"\xA1\xC1", false},  // row A1, trail in the letter range
              {"ab", false}});
}

TEST(CharClassWholeString, IsAllIndex) {
  CheckClass("IsAllIndex", IsAllIndex,
             {{"", true},
              {GB("①②"), true},
              {GB("⑴Ⅳ⒈ⅰ㈠"), true},
              {GB("①②") + "ab", true},
              {"ab", true},
              {GB("①") + "a" + GB("②"), false},
              {GB("①") + "1", false},
              {"a" + GB("①"), false},
              {GB("①") + "\xA2", false},  // lone A2 at the end
              {GB("①，"), false}});
}

TEST(CharClassWholeString, GetCCPrefix) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"", 0},
      {"ab", 0},
      {GB("北京") + "ab", 4},
      {GB("北京"), 4},
      {GB("北，京"), 2},
      {GB("北") + "\xB0", 4},  // lone lead at the end: length + 1
      {"\xC0", 2},
  };
  for (const Case &c : cases) {
    ExactText t(c.text);
    EXPECT_EQ(c.want, GetCCPrefix(t.u())) << Hex(c.text);
  }
}

TEST(CharClassWholeString, IsAllSingleByteWithinLength) {
  struct Case {
    std::string text;
    size_t length;
    bool want;
  } cases[] = {
      {"", 0, true},
      {"abc", 0, true},
      {"ab" + GB("中"), 0, false},
      {"ab" + GB("中"), 2, true},
      {"ab" + GB("中"), 3, false},
      {"\x7F", 0, true},
      {"\x80", 0, false},
  };
  for (const Case &c : cases) {
    ExactText t(c.text);
    EXPECT_EQ(c.want, IsAllSingleByte(t.u(), c.length)) << Hex(c.text) << " length " << c.length;
  }
}

// ---------------------------------------------------------------------------
// IsEnglishText

TEST(CharClassEnglishText, DecidesOnTenSamples) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"hello world", true},    // 9 of 10 samples are letters
      {"a b c d", true},        // a a _ b b _ c c _ d: 6
      {"a, b, c", false},       // a a , _ _ b , , _ c: 4
      {"Hello" + GB("，") + "world", false},  // offset 6 is the comma's trail AC
      {"aaaaa     ", true},     // exactly 5
      {"aaaa      ", false},    // 4
      {"1234567890", true},     // digits count
      {"ab ", true},            // a a a a b b b _ _ _: 7
      {"a  ", false},           // 4
      {"abcdefgh\xA1\xA1", true},  // 0xA1 samples tolerated
      {"abcdefgh\xB1\xB1", true},  // 0xB1 too
      {"abcdefgh\xA3\xA1", false},
      {"abcdefghi\xB0", false},
      {"Z", true},
      {"!", false},
  };
  for (const Case &c : cases) {
    ExactText t(c.text);
    EXPECT_EQ(c.want, IsEnglishText(t.c())) << Hex(c.text);
  }
}

TEST(CharClassEnglishText, NullAndEmptyAreNotEnglish) {
  EXPECT_FALSE(IsEnglishText(nullptr));
  EXPECT_FALSE(IsEnglishText(""));
}

}  // namespace
