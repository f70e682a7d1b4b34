// Sentence boundaries, delimiter bytes and the dictionary punctuation map.
#include "Chinese/Sentence.h"

#include <gtest/gtest.h>

#include <string>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;
using orvik_test::Utf8;

namespace {

struct PosCase {
  std::string line;
  size_t pos;
  size_t want;
};

std::string Describe(const PosCase &c) {
  return "line \"" + Utf8(c.line) + "\" (" + Hex(c.line) + ") at " + std::to_string(c.pos);
}

// Runs FindSentenceStart or FindSentenceEnd over each line, held in a block
// of exactly its size.
template <size_t N>
void CheckPositions(size_t (*find)(const char *, size_t), const PosCase (&cases)[N]) {
  for (const PosCase &c : cases) {
    ExactText line(c.line);
    EXPECT_EQ(c.want, find(line.c(), c.pos)) << Describe(c);
  }
}

TEST(SentenceStart, BeginsAfterTheNearestMarkBefore) {
  const PosCase cases[] = {
      {"ab.cd", 4, 3},
      {"ab.cd", 5, 3},
      {"ab.cd", 3, 3},  // mark right before the position
      {"Hello. World", 10, 6},
      {GB("你好。世界"), 8, 6},
      {GB("你好。世界"), 10, 6},
      {GB("你好。") + "world", 11, 6},
      {GB("你好！世界"), 10, 6},
      {GB("你好？世界"), 6, 6},
      {GB("你好；世界"), 10, 6},
      {"a" + GB("。") + "b", 4, 3},     // pair recognised at an odd offset
      {"a\nb", 3, 2},                 // line breaks and tabs end a sentence
      {"a\rb", 3, 2},
      {"a\tb", 3, 2},
      {"why? yes! ok; so", 16, 13},
      {"why? yes", 8, 4},
      {GB("你好．世界"), 10, 0},       // full-width full stop is no mark
      {GB("你好，世界"), 10, 0},
      {"a,b:c", 5, 0},
  };
  CheckPositions(FindSentenceStart, cases);
}

TEST(SentenceStart, NeverExaminesOffsetZero) {
  const PosCase cases[] = {
      {".abc", 3, 0},
      {GB("。好"), 4, 0},
      {GB("。"), 2, 0},  // lead at offset 1 is read as a single byte
      {"abc", 2, 0},
      {"abc", 0, 0},
      {"", 0, 0},
  };
  CheckPositions(FindSentenceStart, cases);
}

TEST(SentenceStart, PositionBeyondTheLineCountsAsItsEnd) {
  const PosCase cases[] = {
      {"ab.cd", 6, 3},
      {"ab.cd", 1000, 3},
      {GB("你好。世界"), 64, 6},
      {"ab.", 4, 3},
      {"", 5, 0},
  };
  CheckPositions(FindSentenceStart, cases);
}

TEST(SentenceEnd, EndsJustAfterTheFirstMarkAtOrAfter) {
  const PosCase cases[] = {
      {"ab.cd", 0, 3},
      {"ab.cd", 2, 3},   // mark at the position itself
      {"ab.cd", 3, 5},
      {GB("你好。世界"), 0, 6},
      {GB("你好。世界"), 4, 6},
      {GB("你好。世界"), 6, 10},
      {GB("世界！再见"), 0, 6},
      {GB("世界？"), 0, 6},
      {GB("世界；") + "x", 0, 6},
      {"a" + GB("。"), 0, 3},
      {"a\nb", 0, 2},
      {"a\tb\r", 0, 2},
      {"a\tb\r", 2, 4},
      {"why? yes!", 4, 9},
      {"abc", 0, 3},
      {GB("你好，世界"), 0, 10},
      {GB("你好．"), 0, 6},     // full-width full stop is no mark
      {"ab\xA1", 0, 3},         // lone lead byte at the end is no mark
      {"", 0, 0},
      {"abc", 3, 3},
      {"abc", 10, 3},           // beyond the end: the line length
  };
  CheckPositions(FindSentenceEnd, cases);
}

TEST(SentenceDelimiter, OneByteStringsOfTheDelimiterSet) {
  const std::string delimiters = "\t\r \n.,(){}[]:;\"'<>?/~@#$%^&*_-+=";
  for (char ch : delimiters) {
    const char s[2] = {ch, '\0'};
    EXPECT_TRUE(IsDelimiter(s)) << "byte " << int(ch);
  }
  const std::string others[] = {"a", "Z", "0", "!", "|", "`", "\\", "\x7F", "\x80", "\xA3",
                                "ab", ". ", "  ", "", GB("，"), GB("。")};
  for (const std::string &s : others) {
    ExactText buf(s);
    EXPECT_FALSE(IsDelimiter(buf.c())) << Hex(s);
  }
}

TEST(SentenceDictFormat, MapsAsciiMarksToFullWidthForms) {
  const std::string marks = ".,;:?!%(){+}[]/=";
  const std::string forms[] = {"。", "，", "；", "：", "？", "！", "％", "（",
                               "）", "｛", "＋", "｝", "［", "］", "／", "＝"};
  for (size_t k = 0; k < marks.size(); ++k) {
    char out[3] = {'#', '#', '#'};
    EXPECT_TRUE(Delimiter2DictFormat(marks[k], out)) << marks[k];
    EXPECT_EQ(GB(forms[k]), std::string(out)) << marks[k];
  }
  char out[3];
  ASSERT_TRUE(Delimiter2DictFormat('.', out));
  EXPECT_EQ("\xA1\xA3", std::string(out));  // ideographic full stop, row A1
}

TEST(SentenceDictFormat, OtherBytesStayAsOneByteString) {
  const char others[] = {'a', '-', '<', '&', '"', ' ', '\n', '\\', '\xA3'};
  for (char ch : others) {
    char out[3] = {'#', '#', '#'};
    EXPECT_FALSE(Delimiter2DictFormat(ch, out)) << int(ch);
    EXPECT_EQ(std::string(1, ch), std::string(out)) << int(ch);
  }
  char out[3] = {'#', '#', '#'};
  EXPECT_FALSE(Delimiter2DictFormat('\0', out));
  EXPECT_STREQ("", out);
}

}  // namespace
