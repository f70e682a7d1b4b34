// The C runtime's byte-string routines: strupr, strlwr, itoa, strrev.
#include "Strings/global_linux.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

// Upper and lower run on separate copies of each input, so one mapping never sees the other's
// output. The results are compared as hex, so a changed high byte shows up exactly.
TEST(CrtCase, MapsAsciiLettersInPlace) {
  struct Case {
    std::string in, upper, lower;
  } cases[] = {
      {"Hello, World 1", "HELLO, WORLD 1", "hello, world 1"},
      {GB("北京") + "ab", GB("北京") + "AB", GB("北京") + "ab"},  // high bytes unchanged
      {"", "", ""},
  };
  for (const Case &c : cases) {
    ExactText up(c.in), low(c.in);
    EXPECT_EQ(up.c(), strupr(up.c()));
    EXPECT_EQ(Hex(c.upper), Hex(up.c()));
    EXPECT_EQ(low.c(), strlwr(low.c()));
    EXPECT_EQ(Hex(c.lower), Hex(low.c()));
  }
}

TEST(CrtItoa, OctalHexOrDecimalByRadix) {
  struct Case {
    int value, radix;
    const char *want;
  } cases[] = {
      {255, 16, "ff"},
      {8, 8, "10"},
      {-1, 16, "ffffffff"},
      {-8, 8, "37777777770"},
      {0, 16, "0"},
      {INT_MIN, 10, "-2147483648"},
      {INT_MAX, 10, "2147483647"},
      {-42, 10, "-42"},
#if defined(ORVIK_UTILITY_OWN_CRT_STRINGS)
      // Other radixes write decimal here (the Windows runtime honours them).
      {5, 2, "5"},
      {-7, 36, "-7"},
#endif
  };
  for (const Case &c : cases) {
    // Twelve bytes hold the longest expected text (eleven characters, as in "-2147483648") plus
    // its NUL. The '#' fill means a missing terminator makes EXPECT_STREQ fail instead of passing
    // by chance.
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    // itoa must hand back the very buffer it was given.
    EXPECT_EQ(buf, itoa(c.value, buf, c.radix));
    EXPECT_STREQ(c.want, buf) << c.value << " radix " << c.radix;
  }
}

TEST(CrtStrrev, ReversesBytesKeepingTheTerminator) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "cba"}, {"", ""}, {"a", "a"}, {"ab", "ba"},
      {"\xB1\xB1x", "x\xB1\xB1"}, {"\xB1\xA1", "\xA1\xB1"},  // byte by byte
  };
  for (const Case &c : cases) {
    ExactText buf(c.in);
    EXPECT_EQ(buf.c(), strrev(buf.c()));
    // Only in.size() bytes are compared, and the next check requires the byte after them to still
    // be NUL. A reversal that dragged the terminator to the front would fail one or the other.
    EXPECT_EQ(Hex(c.want), Hex(std::string(buf.c(), c.in.size())));
    EXPECT_EQ('\0', buf.c()[c.in.size()]);
  }
}

}  // namespace
