// Date and time: the lenient date parser and its error lines, the date
// texts, today's date, daylight saving; time zone pinned with TZ.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "Time/DateTime.h"
#include "gb_text.h"
#include "log_files.h"
#include "test_paths.h"
#include "time_zone.h"

namespace {

using orvik_test::ExactText;
using orvik_test::kChinaOffset;
using orvik_test::kChinaTime;
using orvik_test::LogWatch;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedTimeZone;
using orvik_test::ScopedWorkDir;
using orvik_test::WallTime;

// Builds the expected time_t from the China wall clock through WallTime, which uses UtcTime minus
// the offset, so the expected values never pass through the local-time conversion that str2time
// and time2str rely on.
time_t China(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return WallTime(y, mo, d, h, mi, s, kChinaOffset);
}

// Members are built in declaration order: TZ is pinned to CST-8 first, then the working directory
// is entered, then the log path is pointed at it. logPath_ needs dir_ to exist already, so the
// order of these fields must not change.
class DateTimeTest : public ::testing::Test {
 protected:
  // Stops the test at once if the temporary directory could not be entered, before any log file is
  // looked for there.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  ScopedTimeZone zone_{kChinaTime};
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

// ---------------------------------------------------------------------------
// str2time

TEST_F(DateTimeTest, ReadsDatesAndTimesLeniently) {
  const struct {
    const char *sText;
    time_t nExpected;
  } cases[] = {
      {"2024-1-31", China(2024, 1, 31)},
      {"2024/01/31", China(2024, 1, 31)},
      {"2024-01-31 08:05:09", China(2024, 1, 31, 8, 5, 9)},
      {"2024-01-31_08:05:09", China(2024, 1, 31, 8, 5, 9)},
      {"2024-01-31 8", China(2024, 1, 31, 8)},
      {"2024-01-31 08:05", China(2024, 1, 31, 8, 5)},
      {"2024-01-31T08:05:09", China(2024, 1, 31)},  // a T starts no time part
      {"2024-01-31 08:05:09.750", China(2024, 1, 31, 8, 5, 9)},
      {"2024/01/31 08:05:09 CST", China(2024, 1, 31, 8, 5, 9)},
      {"2024-01-31_08 09:10", China(2024, 1, 31, 9, 10)},  // a blank wins over "_"
      {"2024-01-31 x", China(2024, 1, 31)},
      {" 2024-01-31", China(2024, 1, 31)},
      {"2024-+1-31", China(2024, 1, 31)},
      // No field is checked; mktime normalises.
      {"2024-13-01", China(2025, 1, 1)},
      {"2024-02-30", China(2024, 3, 1)},
      {"2024-01-00", China(2023, 12, 31)},
      {"2024-01-31 24:00:00", China(2024, 2, 1)},
      {"2024-01-31 08:61:75", China(2024, 1, 31, 9, 2, 15)},
      // The year as written: no century window.
      {"24-1-31", China(24, 1, 31)},
      {"1969-12-31 23:59:59", China(1969, 12, 31, 23, 59, 59)},
  };
  // Worked normalisation: in "08:61:75", 61 minutes is 1 h 1 min and 75 s is 1 min 15 s, so the
  // time becomes 09:02:15. Month 13 of 2024 becomes January 2025.
  for (const auto &c : cases) EXPECT_EQ(c.nExpected, str2time(c.sText)) << c.sText;
}

TEST_F(DateTimeTest, TextsWithoutTwoSeparatorsGiveMinusOneAndOneErrorLine) {
  // Each text gives -1, and each loop pass checks that it writes exactly one error line quoting
  // the text as given.
  const char *texts[] = {"2024-01/31", "20240131", "2024-01", "2024/01/31 10:00 -x", "abc"};
  for (const char *sText : texts) {
    // A fresh watch on each pass, so NewMessages sees only the line of this one call.
    LogWatch errs(dir_.path(), ".err");
    EXPECT_EQ(-1, str2time(sText)) << sText;
    EXPECT_EQ(std::vector<std::string>{std::string("strDateStr[") + sText + "] err \n"},
              errs.NewMessages());
  }
}

TEST_F(DateTimeTest, ErrorLineQuotesALongTextCut) {
  const std::string sLong(3000, '7');
  LogWatch errs(dir_.path(), ".err");
  EXPECT_EQ(-1, str2time(ExactText(sLong).c()));
  // The quoted text is cut to 1005 bytes. The prefix "strDateStr[" (11 bytes) plus 1005 plus "]
  // err \n" (7 bytes) makes the 1023 checked next.
  const std::string sMessage = "strDateStr[" + sLong.substr(0, 1005) + "] err \n";
  EXPECT_EQ(1023u, sMessage.size());
  EXPECT_EQ(std::vector<std::string>{sMessage}, errs.NewMessages());
}

TEST_F(DateTimeTest, NullEmptyAndUnrepresentableDates) {
  LogWatch errs(dir_.path(), ".err");
  // Null and empty texts give 0, not -1, and unlike malformed texts they write no error line; the
  // check after the two out-of-range cases covers all four.
  EXPECT_EQ(0, str2time(nullptr));
  EXPECT_EQ(0, str2time(""));
  // Numbers beyond int, which atoi could not even hold: -1, no line.
  EXPECT_EQ(-1, str2time("99999999999-01-01"));
  EXPECT_EQ(-1, str2time("2024-01-99999999999999999999"));
  EXPECT_TRUE(errs.NewMessages().empty());
}

TEST(DateTimeZone, DaylightSavingIsDecidedByTheCLibrary) {
  if (!orvik_test::kTzTakesDaylightRules)
    GTEST_SKIP() << "the C runtime takes no daylight-saving rule from TZ (Windows)";
  // A POSIX rule: EST is UTC-5 and EDT is UTC-4, from the second Sunday of March to the first
  // Sunday of November. July therefore reads at -4 and January at -5.
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(WallTime(2024, 7, 1, 12, 0, 0, -4), str2time("2024-07-01 12:00:00"));
  EXPECT_EQ(WallTime(2024, 1, 15, 12, 0, 0, -5), str2time("2024-01-15 12:00:00"));
  // 16:00 UTC on 1 July is 12:00 EDT, which both formatters must print.
  const time_t summer = WallTime(2024, 7, 1, 16, 0, 0, 0);
  char s[TIME2STR_SIZE];
  EXPECT_STREQ("2024/07/01 12:00:00", time2str(summer, s));
  EXPECT_EQ("2024-07-01 12:00:00", formatDateTime(summer));
}

// ---------------------------------------------------------------------------
// Texts of a time

TEST_F(DateTimeTest, Time2strWritesTheSlashedFormOrNull) {
  const struct {
    time_t nTime;
    const char *sText;
  } cases[] = {
      {China(2024, 1, 31, 8, 5, 9), "2024/01/31 08:05:09"},
      {China(1, 2, 3, 4, 5, 6), "0001/02/03 04:05:06"},
      {China(9999, 12, 31, 23, 59, 59), "9999/12/31 23:59:59"},
      {-1, "1970/01/01 07:59:59"},
      {China(0, 1, 1), "0000/01/01 00:00:00"},
      {China(-1, 11, 30), "-001/11/30 00:00:00"},   // a sign and three digits fit
      {China(-999, 1, 1, 1, 2, 3), "-999/01/01 01:02:03"},
      {China(-1000, 1, 1), "NULL"},  // a sign and four digits would not fit 20 bytes
      {China(10000, 1, 1), "NULL"},  // five digits would not
      {INT64_MAX, "NULL"},           // no local time for it
  };
  for (const auto &c : cases) {
    // A buffer of exactly TIME2STR_SIZE bytes, so the text and its NUL must fit in the stated
    // room.
    ExactText out = ExactText::Filled(TIME2STR_SIZE);
    EXPECT_EQ(out.c(), time2str(c.nTime, out.c()));
    EXPECT_STREQ(c.sText, out.c()) << c.nTime;
  }
}

TEST_F(DateTimeTest, Time2strAndStr2timeRoundTrip) {
  for (time_t t : {China(2024, 1, 31, 8, 5, 9), China(2000, 2, 29, 23, 59, 59), China(1970, 1, 1),
                   China(2038, 1, 19, 11, 14, 8), China(2100, 6, 30, 12, 0, 1)}) {
    char s[TIME2STR_SIZE];
    // time2str writes slashes and formatDateTime writes dashes, and str2time reads both back to
    // the same second.
    EXPECT_EQ(t, str2time(time2str(t, s))) << s;
    EXPECT_EQ(t, str2time(formatDateTime(t).c_str())) << formatDateTime(t);
  }
}

TEST_F(DateTimeTest, FormatDateTimeWritesTheDashedForm) {
  EXPECT_EQ("2024-01-31 08:05:09", formatDateTime(China(2024, 1, 31, 8, 5, 9)));
  // The year 24 stays 24 (no century window) and is padded to four digits.
  EXPECT_EQ("0024-01-31 00:00:00", formatDateTime(str2time("24-1-31")));
  // Unlike time2str, which gives "NULL" here, formatDateTime prints a five-digit year.
  EXPECT_EQ("10000-01-01 00:00:00", formatDateTime(China(10000, 1, 1)));
  // No local time exists for INT64_MAX, so the result is the empty string.
  EXPECT_EQ("", formatDateTime(INT64_MAX));
}

// ---------------------------------------------------------------------------
// Today

TEST_F(DateTimeTest, TodayInEveryForm) {
  // The test may straddle midnight: every value must match the local date
  // read just before or just after.
  // The date on China's wall clock, read without local-time conversions.
  auto today = [] {
    // Shifts UTC by 8 hours and reads it with gmtime, giving the China date without localtime or
    // TZ. For example, 2024-01-31 becomes 20240131.
    const time_t now = time(nullptr) + static_cast<time_t>(kChinaOffset) * 3600;
    const struct tm *t = gmtime(&now);
    return (t->tm_year + 1900) * 10000 + (t->tm_mon + 1) * 100 + t->tm_mday;
  };
  // The values under test are read between two readings of the date and the clock. Whichever side
  // of midnight each value fell on, it must match one of the two readings.
  const time_t nBefore = time(nullptr);
  const int nDayBefore = today();
  const std::string sDate = getCurDateString();
  const unsigned nCurDate = getCurDate();
  const int nToday = GetToday();
  const std::string sNow = getDateTime();
  const int nDayAfter = today();
  const time_t nAfter = time(nullptr);

  for (int n : {static_cast<int>(nCurDate), nToday, std::stoi(sDate)})
    EXPECT_TRUE(n == nDayBefore || n == nDayAfter) << n;
  EXPECT_TRUE(std::regex_match(sDate, std::regex(R"(\d{8})"))) << sDate;
  ASSERT_TRUE(std::regex_match(sNow, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << sNow;
  // The parsed wall-clock text must lie within the seconds bracketed by nBefore and nAfter.
  const time_t nParsed = str2time(sNow.c_str());
  EXPECT_LE(nBefore, nParsed);
  EXPECT_GE(nAfter, nParsed);
}

}  // namespace
