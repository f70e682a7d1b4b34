// Filter values: reading each kind from text, writing it back into buffers
// of exactly the stated room, binary and text comparisons (null texts
// included), and the search of an array.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Time/FilterValue.h"
#include "gb_text.h"
#include "log_files.h"
#include "test_paths.h"
#include "time_zone.h"

namespace {

using orvik_test::ExactText;
using orvik_test::Hex;
using orvik_test::LogWatch;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedTimeZone;
using orvik_test::ScopedWorkDir;

// A slot holding v in its lowest bytes and the rest of the 8 bytes zero.
template <typename T>
double Slot(T v) {
  // d is zeroed first so the bytes v does not cover are zero, and every byte can be compared by
  // Bytes.
  double d = 0;
  memcpy(&d, &v, sizeof v);
  return d;
}

// Compares the raw 8 bytes as hex, not as doubles, so stray high bytes show up and a NaN slot
// equals itself.
std::string Bytes(const double &d) {
  return Hex(std::string(reinterpret_cast<const char *>(&d), sizeof d));
}

class FilterValueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  ScopedTimeZone zone_{orvik_test::kChinaTime};
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

// ---------------------------------------------------------------------------
// Reading

TEST_F(FilterValueTest, ReadsEachKindIntoItsPartOfTheSlot) {
  // The expected date slot, built in UTC+8 without local-time calls.
  const time_t t = orvik_test::WallTime(2024, 1, 31, 8, 5, 9, orvik_test::kChinaOffset);
  const struct {
    const char *sText;
    int type;
    double expected;
  } cases[] = {
      {"42", 2, Slot<int32_t>(42)},
      {"\"42", 2, Slot<int32_t>(42)},
      {"42\"", 2, Slot<int32_t>(42)},
      {"\"42\"", 2, Slot<int32_t>(42)},
      {"  -7x", 2, Slot<int32_t>(-7)},
      {"", 2, Slot<int32_t>(0)},
      {"\"", 2, Slot<int32_t>(0)},
      {"abc", 2, Slot<int32_t>(0)},
      {"99999999999", 2, Slot<int32_t>(INT32_MAX)},  // held at the kind's range
      {"-99999999999", 2, Slot<int32_t>(INT32_MIN)},
      {"12", 0, Slot<int32_t>(12)},
      {"12", 1, Slot<int32_t>(12)},
      {"12", 6, Slot<int32_t>(12)},
      {"12", 99, Slot<int32_t>(12)},
      {"12", -3, Slot<int32_t>(12)},
      {"9000000000", 3, Slot<int64_t>(9000000000LL)},
      {"-9000000000", 3, Slot<int64_t>(-9000000000LL)},
      {"99999999999999999999", 3, Slot<int64_t>(INT64_MAX)},
      {"1.5", 5, Slot<float>(1.5f)},
      {"2.25", 7, Slot<double>(2.25)},
      {"\"-0.125\"", 7, Slot<double>(-0.125)},
      {"2024-01-31 08:05:09", 4, Slot<int64_t>(t)},
      {"\"2024-01-31 08:05:09\"", 4, Slot<int64_t>(t)},
      {"", 4, Slot<int64_t>(0)},
  };
  // Kinds 0, 1, 6, 99 and -3 read as 32-bit integers like kind 2. Out-of-range numbers are clamped
  // to the kind's limits, and one leading or trailing double quote is dropped.
  for (const auto &c : cases) {
    double slot;
    memset(&slot, 0xAB, sizeof slot);  // every byte must be written
    EXPECT_EQ(&slot, str2filter_data(c.sText, &slot, c.type));
    EXPECT_EQ(Bytes(c.expected), Bytes(slot)) << c.sText << " as " << c.type;
  }
  // A null text zeroes all 8 bytes for every kind, including the 4-byte kinds 2 and 5.
  for (int type : {2, 3, 4, 5, 7}) {
    double slot = 1;
    str2filter_data(nullptr, &slot, type);
    EXPECT_EQ(Bytes(Slot<int64_t>(0)), Bytes(slot)) << type;
  }
}

TEST_F(FilterValueTest, MalformedDateReadsAsMinusOneWithOneErrorLine) {
  LogWatch errs(dir_.path(), ".err");
  double slot;
  // "20240131" has no separators, so the date reader gives -1, which is stored as a 64-bit -1, and
  // writes its error line.
  str2filter_data("20240131", &slot, 4);
  EXPECT_EQ(Bytes(Slot<int64_t>(-1)), Bytes(slot));
  EXPECT_EQ(std::vector<std::string>{"strDateStr[20240131] err \n"}, errs.NewMessages());
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(FilterValueTest, WritesEachKindWithinItsStatedRoom) {
  const time_t t = orvik_test::WallTime(2024, 1, 31, 8, 5, 9, orvik_test::kChinaOffset);
  const struct {
    double slot;
    int type;
    const char *sText;
  } cases[] = {
      {Slot<int32_t>(42), 2, "42"},
      {Slot<int32_t>(INT32_MIN), 2, "-2147483648"},
      {Slot<int32_t>(-5), 77, "-5"},
      {Slot<int64_t>(9000000000LL), 3, "9000000000"},
      {Slot<int64_t>(INT64_MIN), 3, "-9223372036854775808"},
      {Slot<int64_t>(t), 4, "2024/01/31 08:05:09"},
      {Slot<int64_t>(INT64_MAX), 4, "NULL"},
      {Slot<float>(1.5f), 5, "1.500000"},
      {Slot<float>(-FLT_MAX), 5, "-340282346638528859811704183484516925440.000000"},
      {Slot<double>(2.25), 7, "2.250000"},
  };
  for (const auto &c : cases) {
    // The buffer has exactly the room FILTER_TEXT_MAX states for the kind.
    ExactText out = ExactText::Filled(FILTER_TEXT_MAX(c.type));
    double slot = c.slot;
    EXPECT_EQ(out.c(), filter_data2str(&slot, out.c(), c.type));
    EXPECT_STREQ(c.sText, out.c()) << c.type;
  }
  // The longest double fills its 318 bytes exactly.
  ExactText out = ExactText::Filled(FILTER_TEXT_MAX(7));
  double slot = Slot<double>(-DBL_MAX);
  filter_data2str(&slot, out.c(), 7);
  // 317 characters plus the NUL fill the 318 bytes.
  EXPECT_EQ(317u, strlen(out.c()));
  // The fixed form prints every integer digit, so reading it back gives -DBL_MAX exactly.
  EXPECT_EQ(-DBL_MAX, std::stod(out.c()));
}

TEST_F(FilterValueTest, TextRoundTrips) {
  const struct {
    const char *sText;
    int type;
  } cases[] = {{"-123", 2}, {"9000000000", 3}, {"2024/01/31 08:05:09", 4},
               {"1.500000", 5}, {"2.250000", 7}};
  for (const auto &c : cases) {
    double slot;
    // 400 bytes exceeds the 318 that the largest kind needs.
    char s[400];
    str2filter_data(c.sText, &slot, c.type);
    EXPECT_STREQ(c.sText, filter_data2str(&slot, s, c.type));
  }
}

// ---------------------------------------------------------------------------
// Comparing and searching

TEST(FilterCompare, BinaryComparisonByKind) {
  const double nan = std::nan("");
  // Same low four bytes, different high ones: equal as 32-bit values only.
  const double low5 = Slot<int32_t>(5);
  // 7 in the high four bytes and 5 in the low four. Kinds 2, 99 and -4 compare only the low four
  // bytes and see 5 == 5. Kind 3 compares all eight and sees 5 < (7 << 32 | 5).
  const double dirty5 = Slot<int64_t>((int64_t{7} << 32) | 5);
  const struct {
    double a, b;
    int type, expected;
  } cases[] = {
      {Slot<int32_t>(1), Slot<int32_t>(2), 2, -1},
      {Slot<int32_t>(2), Slot<int32_t>(2), 2, 0},
      {Slot<int32_t>(-1), Slot<int32_t>(2), 2, -1},  // signed
      {low5, dirty5, 2, 0},
      {low5, dirty5, 99, 0},
      {low5, dirty5, -4, 0},
      {low5, dirty5, 3, -1},
      {Slot<int64_t>(9000000000LL), Slot<int64_t>(1), 3, 1},
      {Slot<int64_t>(-1), Slot<int64_t>(0), 4, -1},
      {Slot<float>(1.5f), Slot<float>(2.5f), 5, -1},
      {Slot<float>(2.5f), Slot<float>(2.5f), 5, 0},
      {Slot<double>(2.25), Slot<double>(2.25), 7, 0},
      {Slot<double>(3.0), Slot<double>(2.25), 7, 1},
      {Slot<double>(nan), Slot<double>(1.0), 7, 1},
      {Slot<double>(1.0), Slot<double>(nan), 7, 1},
      {Slot<double>(nan), Slot<double>(nan), 7, 1},
      {Slot<float>(std::nanf("")), Slot<float>(1.0f), 5, 1},
  };
  for (const auto &c : cases) {
    // The cases are copied into locals so that pointers to them can be passed.
    double a = c.a, b = c.b;
    // A NaN on either side gives 1, since it is neither less than nor equal to anything.
    EXPECT_EQ(c.expected, filter_data_cmp(&a, &b, c.type)) << Bytes(a) << " vs " << Bytes(b)
                                                            << " as " << c.type;
  }
}

TEST(FilterCompare, TextComparisonAsNumbersOrAsText) {
  ScopedTimeZone zone(orvik_test::kChinaTime);
  const struct {
    const char *a, *b;
    int type;
    int sign;  // of the result
  } cases[] = {
      {"10", "9", 3, 1},     {"10", "9", 2, 1},       {"10", "9", 1, -1},
      {"10", "9", 0, -1},    {"10", "9", 6, -1},      {"10", "9", 42, -1},
      {"42", "\"42\"", 2, 0}, {"2.5", "2.50", 7, 0},  {"2.5", "2.50", 5, 0},
      {"2024-1-31", "2024-01-31", 4, 1},  // dates compare as written
      {"2024/01/31 08:05:09", "2024/01/31 08:05:10", 4, -1},
      {"abc", "abc", 1, 0},   {"abc", "abd", 1, -1},
      {"\x80", "a", 1, 1},  // as strcmp: bytes compare as unsigned
  };
  // Only the sign of the result is checked, since a text comparison may return any magnitude.
  auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const auto &c : cases)
    EXPECT_EQ(c.sign, sign(filter_data_cmp(c.a, c.b, c.type))) << c.a << " vs " << c.b << " as "
                                                               << c.type;
}

TEST(FilterCompare, NullTextsAreRefusedSafely) {
  auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (int type : {0, 1, 4, 6, 99}) {
    // A null text sorts before every text, the empty one included, and two nulls are equal.
    EXPECT_EQ(-1, sign(filter_data_cmp(nullptr, "a", type))) << type;
    EXPECT_EQ(-1, sign(filter_data_cmp(nullptr, "", type))) << type;
    EXPECT_EQ(1, sign(filter_data_cmp("", nullptr, type))) << type;
    EXPECT_EQ(0, filter_data_cmp(static_cast<const char *>(nullptr), nullptr, type)) << type;
  }
  // Compared as numbers, a null text reads as 0.
  EXPECT_EQ(0, filter_data_cmp(nullptr, "0", 2));
  // Read as a number, the null text is 0, which is less than 1.
  EXPECT_EQ(-1, filter_data_cmp(nullptr, "1", 7));
}

TEST(FilterCompare, IsExistsSearchesTheWholeArray) {
  // 15 is the last entry, so a search limited to nSize 2 misses it.
  double list[] = {Slot<int32_t>(4), Slot<int32_t>(8), Slot<int32_t>(15)};
  const struct {
    double id;
    int nSize, type;
    bool expected;
  } cases[] = {
      {Slot<int32_t>(15), 3, 2, true},  {Slot<int32_t>(4), 3, 2, true},
      {Slot<int32_t>(15), 2, 2, false}, {Slot<int32_t>(16), 3, 2, false},
      {Slot<int32_t>(4), 0, 2, false},  {Slot<int32_t>(4), -1, 2, false},
      {Slot<int64_t>(15), 3, 3, true},  {Slot<int64_t>((int64_t{1} << 32) | 8), 3, 3, false},
  };
  for (const auto &c : cases) {
    double id = c.id;
    EXPECT_EQ(c.expected, IsExists(&id, list, c.nSize, c.type)) << c.nSize << " " << c.type;
  }
  double doubles[] = {Slot<double>(0.5), Slot<double>(std::nan("")), Slot<double>(2.25)};
  double id = Slot<double>(2.25);
  EXPECT_TRUE(IsExists(&id, doubles, 3, 7));
  id = Slot<double>(std::nan(""));
  // A NaN never compares equal, even to the NaN stored in the array.
  EXPECT_FALSE(IsExists(&id, doubles, 3, 7));  // NaN equals nothing
  EXPECT_FALSE(IsExists(&id, nullptr, 3, 7));
}

}  // namespace
