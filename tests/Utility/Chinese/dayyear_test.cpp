// Day and year numbers: the length-and-count heuristics of IsDayTime and
// IsYearTime.
#include <gtest/gtest.h>

#include <string>

#include "Chinese/DayYear.h"
#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

// One token, the judgement expected for it, and a reason printed when the check fails.
struct Case {
  std::string token;
  bool expected;
  const char *why;
};

// Judges each token, held in a block of exactly its size, with length 0 (up
// to the NUL).
template <typename Judge, size_t N>
void CheckTokens(Judge judge, const Case (&cases)[N]) {
  for (const Case &c : cases) {
    // ExactText holds the token in a block of exactly its size, so a read past the NUL can be
    // caught by AddressSanitizer.
    ExactText text(c.token);
    EXPECT_EQ(c.expected, judge(text.c(), 0)) << c.why << ": " << Hex(c.token);
  }
}

// ---------------------------------------------------------------------------
// IsDayTime

TEST(IsDayTime, JudgesTokensByLengthAndNumeralCount) {
  // GB turns each Chinese character into two bytes, so 二十三 is a token of six bytes and 十五 one of
  // four.
  const Case cases[] = {
      {GB("二十三"), true, "three day numerals"},
      {GB("三十一"), true, "three day numerals"},
      {GB("十五"), true, "two day numerals"},
      {GB("零"), true, "one day numeral"},
      {GB("叁拾"), false, "拾 is no day numeral"},
      {GB("３１"), true, "full-width digits are day numerals"},
      {"31", true, "two ASCII digits"},
      {"05", true, "two ASCII digits"},
      {"7", true, "one ASCII digit"},
      {GB("廿五"), false, "廿 is no day numeral"},
      {"123", false, "three ASCII digits"},
      {GB("二十五日"), false, "日 is no numeral"},
      {GB("一二三四"), false, "eight bytes"},
      {"ab", false, "letters are no digits"},
      {"3a", false, "one digit of two bytes"},
      {"3" + GB("日"), false, "three bytes, no numeral"},
      // Half of the length is what is compared, so these pass as well.
      {"x", true, "one byte: half is 0"},
      {GB("三") + "a", true, "three bytes: half is 1"},
      {"", true, "empty token"},
  };
  // The array size N is deduced from cases, so rows can be added without changing the call.
  CheckTokens(IsDayTime, cases);
}

TEST(IsDayTime, ExplicitLengthBoundsTheToken) {
  const std::string day = GB("二十三日");
  // Six bytes cover 二十三 and leave out 日, so the day passes; eight take in 日, which is no numeral.
  EXPECT_TRUE(IsDayTime(day.c_str(), 6));
  EXPECT_FALSE(IsDayTime(day.c_str(), 8));
  // Length 2 limits the token to "12", two ASCII digits; length 3 makes it three digits, which
  // fails.
  EXPECT_TRUE(IsDayTime("123", 2));
  EXPECT_FALSE(IsDayTime("123", 3));
}

TEST(IsDayTime, LengthThatIsNegativeAsSigned32BitIsRejected) {
  // Taken as a signed 32-bit number and widened, such a length would scan
  // gigabytes past the token.
  ExactText text("12");
  // Read as signed 32-bit, 0xFFFFFFFF is -1 and 0x80000000 is the lowest value, -2147483648.
  EXPECT_FALSE(IsDayTime(text.c(), 0xFFFFFFFFu));
  EXPECT_FALSE(IsDayTime(text.c(), 0x80000000u));
}

// ---------------------------------------------------------------------------
// IsYearTime

TEST(IsYearTime, AcceptsYearsInEveryForm) {
  // Any row here that comes back false fails with its reason and the token's bytes.
  const Case cases[] = {
      {GB("一九九八"), true, "year numerals"},
      {GB("二〇〇八"), true, "ideographic zero (GBK A9 96)"},
      {GB("二○○八"), true, "circle zero A1 F0"},
      {GB("二０００"), true, "full-width zero is a year numeral"},
      {GB("零八"), true, "two year numerals"},
      {GB("壹玖玖捌"), true, "formal numerals"},
      {GB("一") + "a", true, "three bytes: half is 1"},
      {"1998", true, "four single bytes"},
      {"2008", true, "four single bytes"},
      {"abcd", true, "any four single bytes"},
      {"98", true, "two bytes above '4'"},
      {"50", true, "two bytes above '4'"},
      {"ab", true, "two bytes above '4'"},
      {GB("１９９８"), true, "full-width number of eight bytes"},
      {GB("９８"), true, "full-width two-digit year from ５"},
      {GB("５０"), true, "full-width two-digit year from ５"},
      {"3.1415", true, "any number of six bytes or more"},
      {"-12345", true, "any number of six bytes or more"},
      {GB("二千零八"), true, "two thousand and zero characters in eight bytes"},
      {GB("二千〇八"), true, "ideographic zero among the thousand and zero characters"},
      {GB("千千千千"), true, "a run of magnitude units is a number of eight bytes"},
      {GB("千"), true, "thousand alone"},
      {GB("仟"), true, "formal thousand alone"},
  };
  CheckTokens(IsYearTime, cases);
}

TEST(IsYearTime, RejectsWhatCannotBeAYear) {
  // Two single bytes pass only when the first byte is above '4', which is why "45" and "08" fail
  // while "50" passes.
  const Case cases[] = {
      {"45", false, "first byte not above '4'"},
      {"08", false, "first byte not above '4'"},
      {"123", false, "three single bytes"},
      {"12345", false, "five single bytes"},
      {GB("４５"), false, "full-width two-digit year below ５"},
      {GB("五十"), false, "十 is no year numeral"},
      {GB("二千"), false, "four bytes with one thousand"},
      {GB("千零零八"), false, "three thousand and zero characters in eight bytes"},
      {GB("一九九八年"), false, "年 is no numeral"},
      {"", false, "empty token"},
      {"1", false, "one byte"},
  };
  CheckTokens(IsYearTime, cases);
}

TEST(IsYearTime, ExplicitLengthBoundsTheToken) {
  const std::string year = "1998" + GB("年");
  // Four bytes stop before 年, leaving "1998"; six take in 年, which is no numeral.
  EXPECT_TRUE(IsYearTime(year.c_str(), 4));
  EXPECT_FALSE(IsYearTime(year.c_str(), 6));
  // With length 2 only the first two bytes are judged: "45" starts with '4', which is not above
  // '4', while "56" starts with '5'.
  EXPECT_FALSE(IsYearTime("4567", 2));
  EXPECT_TRUE(IsYearTime("5678", 2));
}

TEST(IsYearTime, NegativeLengthIsRejected) {
  ExactText text("1998");
  EXPECT_FALSE(IsYearTime(text.c(), -1));
  // -2147483647 - 1 is the lowest int; the literal 2147483648 does not fit an int, so the value is
  // written as a subtraction.
  EXPECT_FALSE(IsYearTime(text.c(), -2147483647 - 1));
}

}  // namespace
