// Trimming, normalisation, word standard form, entry splitting, deletion and
// replacement, ASCII case mapping.
#include "Strings/StrEdit.h"

#include <gtest/gtest.h>

#include <string>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

const std::string kIdeoSpace = "\xA1\xA1";  // GB2312 ideographic space
const std::string kWideBlank = "\xA3\xA0";

// Only runs at the two ends go, never inside: in "axbx" the inner 'x' stays. An input made only of
// ch becomes empty.
TEST(Trim, RemovesTheByteAtBothEnds) {
  struct Case {
    std::string in;
    char ch;
    std::string want;
  } cases[] = {
      {"xxaxx", 'x', "a"}, {"xxx", 'x', ""},      {"", 'x', ""},
      {"axbx", 'x', "axb"}, {"  a b ", ' ', "a b"}, {"abc", 'x', "abc"},
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    trim(s, c.ch);
    EXPECT_EQ(c.want, s) << c.in;
  }
}

// Two-byte blanks and ASCII whitespace are stripped in any interleaving at both ends. A lone lead
// byte, or a blank between words, is kept.
TEST(TrimWord, RemovesWhitespaceAndTwoByteBlanksInAnyMix) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t" + kIdeoSpace + "abc" + kIdeoSpace + "\r\n", "abc"},
      {kIdeoSpace + " ", ""},
      {kWideBlank + " " + kIdeoSpace + "\t" + GB("中国") + " " + kWideBlank + kIdeoSpace + "\n", GB("中国")},
      {"a b", "a b"},
      {"\xA1", "\xA1"},                  // half a blank stays
      {"x\xA1", "x\xA1"},
      {GB("中") + kIdeoSpace + GB("国"), GB("中") + kIdeoSpace + GB("国")},  // inner blanks stay
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    // The result is true even when everything is trimmed away, as with the ideographic space
    // followed by a space.
    EXPECT_TRUE(gfn_bTrimWord(s)) << Hex(c.in);
    EXPECT_EQ(Hex(c.want), Hex(s)) << Hex(c.in);
  }
  // Only an input that is empty to begin with gives false.
  std::string empty;
  EXPECT_FALSE(gfn_bTrimWord(empty));
  EXPECT_EQ("", empty);
}

// The entry is split at the first delimiter, and both halves are trimmed, so " a / b / c " gives
// "a" and "b / c". An empty delimiter returns the whole entry untouched with an empty pos.
TEST(WordPos, SplitsAnEntryAtTheFirstDelimiter) {
  struct Case {
    std::string entry, delim, word, pos;
    bool ok;
  } cases[] = {
      {GB("中国/ns"), "/", GB("中国"), "ns", true},
      {" /n", "/", "", "n", false},
      {"abc", "", "abc", "", true},
      {" abc ", "", " abc ", "", true},  // whole entry, untrimmed
      {"abc", "/", "abc", "", true},
      {" a / b / c ", "/", "a", "b / c", true},
      {"a//n", "//", "a", "n", true},
      {"", "/", "", "", false},
  };
  for (const Case &c : cases) {
    // The "stale" values show both outputs are overwritten even when the result is false.
    std::string word = "stale", pos = "stale";
    EXPECT_EQ(c.ok, gfn_bGetWordPos(c.entry, word, pos, c.delim)) << Hex(c.entry);
    EXPECT_EQ(c.word, word) << Hex(c.entry);
    EXPECT_EQ(c.pos, pos) << Hex(c.entry);
  }
}

// Each run of spaces, tabs, CR or LF becomes one space, and runs at either end vanish. The work is
// done in place and the buffer is returned.
TEST(Normalize, CollapsesWhitespaceRunsToOneSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a \t b\r\n", "a b"}, {"a b ", "a b"}, {"   ", ""}, {"", ""},
      {"a\tb\nc", "a b c"},    {"abc", "abc"},
  };
  for (const Case &c : cases) {
    ExactText buf(c.in);
    EXPECT_EQ(buf.c(), StrNormalize(buf.c()));
    EXPECT_EQ(c.want, std::string(buf.c())) << Hex(c.in);
  }
  // A null buffer gives null back rather than being dereferenced.
  EXPECT_EQ(nullptr, StrNormalize(nullptr));
}

// ASCII letters are lowercased and digits kept. Full-width letters and digits become ASCII, hanzi
// stay as they are, and everything else is dropped.
TEST(WordStandardForm, KeepsLettersDigitsAndHanziOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Hello World", "helloworld"},
      {GB("Ａｂ１，中!"), GB("ab1中")},
      {GB("０９ＡＺａｚ"), "09azaz"},
      {GB("、①") + "a", "a"},             // punctuation and other rows dropped
      {"x" + GB("中") + "\xB0", "x" + GB("中")},  // lone lead byte at the end dropped
      {"\xB0" "a", ""},                    // high byte with an ASCII trail: dropped
      {"", ""},
  };
  // The form is built in place and may only shrink, so ExactText's exact-size block is enough.
  for (const Case &c : cases) {
    ExactText buf(c.in);
    EXPECT_EQ(buf.c(), WordStandard(buf.c()));
    EXPECT_EQ(Hex(c.want), Hex(buf.c())) << Hex(c.in);
  }
}

// Kept bytes move to the front of the first n bytes, freed positions become NUL, and the kept
// count is returned.
TEST(DeleteChar, CompactsTheKeptBytesAndPadsWithNul) {
  ExactText buf = ExactText::Raw("a-b-c");
  EXPECT_EQ(3u, deleteChar(buf.c(), 5, '-'));
  EXPECT_EQ(std::string("abc\0\0", 5), std::string(buf.c(), 5));

  ExactText part("--x-yz");
  // Bytes past the given count are untouched: "-yz" survives after the two NULs.
  EXPECT_EQ(1u, deleteChar(part.c(), 3, '-'));  // only the first 3 bytes
  EXPECT_EQ(std::string("x\0\0-yz", 6), std::string(part.c(), 6));

  ExactText none = ExactText::Raw("abc");
  EXPECT_EQ(0u, deleteChar(none.c(), 0, 'a'));
  EXPECT_EQ("abc", std::string(none.c(), 3));
  // A null buffer returns 0 instead of being written to.
  EXPECT_EQ(0u, deleteChar(nullptr, 5, 'a'));
}

// A new string is returned, with each ch expanded to the full replacement, which may be empty.
TEST(ReplaceChar, ReplacesEachByteByTheString) {
  EXPECT_EQ("a--b", replaceChar("a-b", '-', "--"));
  EXPECT_EQ("ab", replaceChar("a-b", '-', ""));
  EXPECT_EQ("xyzxyz", replaceChar("--", '-', "xyz"));
  EXPECT_EQ("", replaceChar("", '-', "x"));
}

// The scan moves left to right past each replacement. So "aaa" with "a" to "aa" grows once per
// original 'a', and "aaaa" with "aa" to "a" matches two non-overlapping pairs.
TEST(ReplaceSubstr, ReplacesEveryOccurrenceNeverRescanningInsertedText) {
  struct Case {
    std::string in;
    const char *oldText, *newText;
    std::string want;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"a-b-c", "-", "", "abc"},
      {"abcabc", "bc", "X", "aXaX"},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},
      {"abc", nullptr, "y", "abc"},
      {"", "a", "b", ""},
      {"aaaa", "aa", "a", "aa"},
  };
  // An empty or null search text leaves the string as it was.
  for (const Case &c : cases) {
    std::string s = c.in;
    gfn_vReplaceSubstr(s, c.oldText, c.newText);
    EXPECT_EQ(c.want, s) << c.in;
  }
}

// The two-argument form maps only the length it is given, so the trailing 'Q' stays upper case.
TEST(CaseMapping, AsciiLettersOnly) {
  ExactText buf = ExactText::Raw(GB("AbZ中@[") + "Q");
  // '@' and '[' are the neighbours of 'A' and 'Z', and '`' and '{' those of 'a' and 'z'. All four
  // must stay unchanged.
  toLower(buf.c(), static_cast<unsigned int>(GB("AbZ中@[").size()));  // the last byte is outside
  EXPECT_EQ(Hex(GB("abz中@[") + "Q"), Hex(std::string(buf.c(), GB("AbZ中@[").size() + 1)));

  std::string s = "HeLLo " + GB("北京") + " `Z{";
  toLower(s);
  EXPECT_EQ("hello " + GB("北京") + " `z{", s);

  // Every byte value is tried, high bytes included; only ASCII letters move, by 32.
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    const char upper = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : ch;
    const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : ch;
    EXPECT_EQ(upper, GetUpperLetter(ch)) << b;
    EXPECT_EQ(lower, GetLowerLetter(ch)) << b;
  }
}

}  // namespace
