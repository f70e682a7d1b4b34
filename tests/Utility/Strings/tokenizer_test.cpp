// Tokenizers and splitting: the resumable tokenizer, the vector splitters and
// the in-place token and line steppers.
#include "Strings/Tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

using Strings = std::vector<std::string>;

// Every token CStrToken hands back for the line, read to the end; also
// checks that the buffer is whole again once the line is exhausted.
Strings Tokens(const std::string &line, const char *delim, bool english) {
  ExactText buf(line);
  CStrToken tokenizer(english);
  Strings out;
  for (char *t = tokenizer.GetToken(buf.c(), nullptr, delim); t != nullptr;
       t = tokenizer.GetToken(nullptr, nullptr, delim)) {
    out.push_back(t);
  }
  EXPECT_EQ(nullptr, tokenizer.GetToken(nullptr, nullptr, delim)) << "exhausted line gave a token";
  EXPECT_EQ(line, std::string(buf.c(), line.size())) << "buffer not restored";
  return out;
}

// ---------------------------------------------------------------------------
// CStrToken

TEST(Tokenizer, HandsBackWordsAndTheirDelimitersInTurn) {
  struct Case {
    std::string line;
    const char *delim;
    bool english;
    Strings want;
  } cases[] = {
      {"a,b", ",", false, {"a", ",", "b"}},
      {"a,,b", ",", false, {"a", ",", ",", "b"}},
      {",a,", ",", false, {",", "a", ","}},
      {" x ;y\r\n", ";", false, {"x ", ";", "y\r\n"}},  // LF is not blank
      {"a b", " ", false, {"a", "b"}},                   // a blank delimiter is never a token
      {"  \t ", ",", false, {}},
      {"", ",", false, {}},
      {"abc", "", false, {"abc"}},
      {"a;b", ";,", false, {"a", ";", "b"}},
      // English mode: periods and the digit comma rule.
      {"3.14;x.", ".;", true, {"3.14", ";", "x", "."}},
      {"a..b", ".", true, {"a", ".", ".b"}},
      {"e.g U.S", ". ", true, {"e.g", "U.S"}},
      {"1,000 a,b x,1", ", ", true, {"1,000", "a", ",", "b", "x,1"}},
      {"a.;b", ".;", true, {"a", ".", ";", "b"}},  // '.' before another delimiter cuts
      {"3.14", ".", false, {"3", ".", "14"}},       // not in non-English mode
      {"1,", ",", true, {"1", ","}},                // ',' at the end of the line
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, Tokens(c.line, c.delim, c.english)) << Hex(c.line) << " / " << c.delim;
  }
}

TEST(Tokenizer, FullWidthMarksAreTwoByteSeparators) {
  struct Case {
    std::string line, delim;
    Strings want;
  } cases[] = {
      {GB("甲，乙"), GB("，"), {GB("甲"), GB("，"), GB("乙")}},
      {GB("甲。"), GB("。"), {GB("甲"), GB("。")}},
      {GB("（甲）"), GB("（）"), {GB("（"), GB("甲"), GB("）")}},
      // A lone lead byte at the end cannot take a trail: one byte.
      {GB("甲") + "\xA3", "\xA3", {GB("甲"), "\xA3"}},
      // A1 followed by a byte outside the marks' trail set: one byte each.
      {"x\xA1\xB2y", "\xA1\xB2", {"x", "\xA1", "\xB2", "y"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got = Tokens(c.line, c.delim.c_str(), false);
    ASSERT_EQ(c.want.size(), got.size()) << Hex(c.line);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Hex(c.want[i]), Hex(got[i])) << Hex(c.line);
  }
}

TEST(Tokenizer, NewLineStartsAfreshAndCallsWithoutALineGiveNull) {
  CStrToken tokenizer(false);
  EXPECT_EQ(nullptr, tokenizer.GetToken(nullptr, nullptr, ","));
  ExactText first("a,b");
  ASSERT_STREQ("a", tokenizer.GetToken(first.c(), nullptr, ","));
  // The pending ',' of the first line is not written back by a new line.
  ExactText second("x");
  EXPECT_STREQ("x", tokenizer.GetToken(second.c(), nullptr, ","));
  EXPECT_EQ(nullptr, tokenizer.GetToken(nullptr, nullptr, ","));
  EXPECT_EQ(0, std::memcmp(first.c(), "a\0b", 4));  // a caller stopping early finds the NUL
}

// Tokens of the range [0, nEnd) of `text`, read without looking past the
// range: a token is its bytes up to its NUL or the range end.
Strings RangeTokens(ExactText &buf, size_t nEnd, const char *delim) {
  char *end = buf.c() + nEnd;
  CStrToken tokenizer(false);
  Strings out;
  for (char *t = tokenizer.GetToken(buf.c(), end, delim); t != nullptr;
       t = tokenizer.GetToken(nullptr, end, delim)) {
    size_t n = 0;
    while (t + n < end && t[n] != '\0') ++n;
    out.emplace_back(t, n);
  }
  return out;
}

TEST(Tokenizer, ExplicitEndNeverReachesPastTheRange) {
  struct Case {
    std::string bytes;  // the whole buffer, exactly its size, no terminator
    size_t nEnd;
    Strings want;
  } cases[] = {
      {"a,b", 3, {"a", ",", "b"}},
      {"a,", 2, {"a", ","}},
      {"ab  ", 4, {"ab  "}},
      {"   ", 3, {}},
      {"a,b|c,d", 3, {"a", ",", "b"}},
      {"a,b,c", 4, {"a", ",", "b", ","}},
      {std::string("a,\0z", 4), 4, {"a", ","}},  // a NUL inside the range ends it
  };
  for (const Case &c : cases) {
    ExactText buf = ExactText::Raw(c.bytes);
    EXPECT_EQ(c.want, RangeTokens(buf, c.nEnd, ",")) << Hex(c.bytes) << " end " << c.nEnd;
    // Bytes at and after the end are the caller's, untouched.
    EXPECT_EQ(c.bytes.substr(c.nEnd), std::string(buf.c() + c.nEnd, c.bytes.size() - c.nEnd));
  }
}

// ---------------------------------------------------------------------------
// GetStrVector

TEST(TokenVector, CollectsTokensWithoutLineBreaks) {
  struct Case {
    std::string line, delim;
    Strings want;
  } cases[] = {
      {"a,b", ",", {"a", ",", "b"}},
      {"a,,b", ",", {"a", ",", ",", "b"}},
      {" x ;y\r\n", ";", {"x ", ";", "y"}},
      {"a;\n", ";", {"a", ";", ""}},
      {"a b", " ", {"a", "b"}},
      {GB("甲，乙"), GB("，"), {GB("甲"), GB("，"), GB("乙")}},
      {"a\r\n,b", ",\n", {"a", "", ",", "b"}},  // the LF separator token loses its LF
      {"", ",", {}},
      {"   ", ",", {}},
  };
  for (const Case &c : cases) {
    ExactText line(c.line);
    Strings got = {"stale"};
    EXPECT_EQ(c.want.size(), GetStrVector(line.c(), c.delim.c_str(), got)) << Hex(c.line);
    EXPECT_EQ(c.want, got) << Hex(c.line);
    EXPECT_EQ(c.line, std::string(line.c())) << "input changed";
  }
}

TEST(TokenVector, NullTextOrDelimitersGiveAnEmptyVector) {
  const struct {
    const char *line, *delim;
  } cases[] = {{nullptr, ","}, {"a,b", nullptr}, {nullptr, nullptr}};
  for (const auto &c : cases) {
    Strings got = {"stale"};
    EXPECT_EQ(0u, GetStrVector(c.line, c.delim, got)) << (c.line ? c.line : "(null)");
    EXPECT_TRUE(got.empty()) << (c.line ? c.line : "(null)");
  }
}

// ---------------------------------------------------------------------------
// gfn_bSplit and gfn_bSplitOR

TEST(SplitWhole, CutsAtEveryOccurrenceDroppingEmptyPieces) {
  struct Case {
    const char *text, *delim;
    bool ok;
    Strings want;
  } cases[] = {
      {"a--b----c", "--", true, {"a", "b", "c"}},
      {"--", "--", true, {}},
      {"a---b", "--", true, {"a", "-b"}},  // no overlapping occurrences
      {"abc", "", true, {"abc"}},
      {"abc", nullptr, true, {"abc"}},
      {"abc", "x", true, {"abc"}},
      {"--a--", "--", true, {"a"}},
      {"", "-", false, {}},
      {nullptr, "-", false, {}},
  };
  for (const Case &c : cases) {
    Strings got = {"stale"};
    EXPECT_EQ(c.ok, gfn_bSplit(c.text, got, c.delim)) << (c.text ? c.text : "(null)");
    EXPECT_EQ(c.want, got) << (c.text ? c.text : "(null)");
  }
}

TEST(SplitAny, CutsAtAnyDelimiterByteDroppingEmptyPieces) {
  struct Case {
    const char *text, *delim;
    bool ok;
    Strings want;
  } cases[] = {
      {",a,,b,", ",", true, {"a", "b"}},
      {"a;b,c", ",;", true, {"a", "b", "c"}},
      {",,,", ",", true, {}},
      {"abc", "", true, {"abc"}},
      {"abc", nullptr, true, {"abc"}},
      {"", ",", false, {}},
      {nullptr, ",", false, {}},
  };
  for (const Case &c : cases) {
    Strings got = {"stale"};
    EXPECT_EQ(c.ok, gfn_bSplitOR(c.text, got, c.delim)) << (c.text ? c.text : "(null)");
    EXPECT_EQ(c.want, got) << (c.text ? c.text : "(null)");
  }
}

TEST(SplitAny, LongTextIsCutToItsFirst10000Bytes) {
  // 9998 x, ',', then "abcdef": the piece after the comma keeps one byte.
  std::string text(9998, 'x');
  text += ",abcdef";
  ExactText in(text);
  Strings got;
  ASSERT_TRUE(gfn_bSplitOR(in.c(), got, ","));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(std::string(9998, 'x'), got[0]);
  EXPECT_EQ("a", got[1]);

  ExactText exact(std::string(10000, 'y'));
  ASSERT_TRUE(gfn_bSplitOR(exact.c(), got, ","));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(10000u, got[0].size());
}

// ---------------------------------------------------------------------------
// StrToken

TEST(StrTokenStep, SkipsSeparatorsAndCutsOneToken) {
  struct Case {
    std::string text;
    Strings want;  // tokens in order; the last one comes with a null continuation
  } cases[] = {
      {";;a;b", {"a", "b"}},
      {";;", {""}},
      {"", {""}},
      {"a;;b;", {"a", "b", ""}},
      {"ab", {"ab"}},
  };
  for (const Case &c : cases) {
    ExactText buf(c.text);
    Strings got;
    char *next = buf.c();
    while (next != nullptr) {
      char *token = StrToken(next, ";", &next);
      ASSERT_NE(nullptr, token);
      got.push_back(token);
    }
    EXPECT_EQ(c.want, got) << c.text;
  }
  char *unchanged = reinterpret_cast<char *>(&unchanged);
  char *keep = unchanged;
  EXPECT_EQ(nullptr, StrToken(nullptr, ";", &keep));
  EXPECT_EQ(unchanged, keep);
}

// ---------------------------------------------------------------------------
// StrLine

struct Line {
  std::string text;
  int status;
  bool operator==(const Line &o) const { return text == o.text && status == o.status; }
};

std::ostream &operator<<(std::ostream &os, const Line &l) { return os << "{" << Hex(l.text) << ", " << l.status << "}"; }

// Every line StrLine gives, restoring each saved break as a caller does.
std::vector<Line> Lines(const std::string &text, bool enclosures) {
  ExactText buf(text);
  std::vector<Line> out;
  char *cur = buf.c();
  while (cur != nullptr) {
    char *next = reinterpret_cast<char *>(&next);
    char sep = 'x';
    int status = -1;
    char *line = StrLine(cur, &next, &sep, &status, enclosures);
    if (line == nullptr) {
      EXPECT_EQ(nullptr, next);
      break;
    }
    out.push_back({line, status});
    if (next != nullptr) *next = sep;
    cur = next;
  }
  return out;
}

TEST(StrLineStep, ReadsLinesSkippingBlanksAndBreaks) {
  struct Case {
    std::string text;
    bool enclosures;
    std::vector<Line> want;
  } cases[] = {
      {"  one\r\ntwo", false, {{"one", 0}, {"two", 0}}},
      {"a \n\n\tb\r", false, {{"a ", 0}, {"b", 0}}},
      {" \r\n\t ", false, {}},
      {"", false, {}},
      {"^^a\nb^^c\nd", true, {{"a\nb", 1}, {"c", 0}, {"d", 0}}},
      {"x^^y^^", true, {{"x", 0}, {"y", 1}}},
      {"^^a\nb^^c\nd", false, {{"^^a", 0}, {"b^^c", 0}, {"d", 0}}},
      {"a^b\nc", true, {{"a^b", 0}, {"c", 0}}},      // a single caret is text
      {"a^^\nb^^", true, {{"a^^", 0}, {"b^^", 0}}},  // "^^" right before the break
      {"a^^b", true, {{"a^^b", 0}}},                 // no closing mark
      {"^^ab^^", true, {{"ab", 1}}},
      {"a\n^^b^^", true, {{"a", 0}, {"b", 1}}},    // marks on the next line open that one
      {"ab^c\nx^^y^^", true, {{"ab^c", 0}, {"x", 0}, {"y", 1}}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, Lines(c.text, c.enclosures)) << Hex(c.text);
  }
}

TEST(StrLineStep, ReportsTheBreakAndAcceptsNullStatusAndNullText) {
  ExactText buf("one\r\ntwo");
  char *next = nullptr;
  char sep = 'x';
  EXPECT_STREQ("one", StrLine(buf.c(), &next, &sep, nullptr, false));
  EXPECT_EQ('\r', sep);
  EXPECT_EQ(buf.c() + 3, next);
  sep = 'x';
  next = buf.c();
  int status = 7;
  EXPECT_EQ(nullptr, StrLine(nullptr, &next, &sep, &status, true));
  EXPECT_EQ(nullptr, next);
  EXPECT_EQ(0, sep);
  EXPECT_EQ(0, status);
}

}  // namespace
