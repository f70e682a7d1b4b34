// GetXMLItemValue: the substring matching rule, and the bounds of the buffer
// forms.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "Files/XmlItem.h"

namespace {

// One row of the lookup table, shared by all three forms of GetXMLItemValue: sWhat describes the
// row and names the test, bFound is the expected return, and sValue is the expected text, "" when
// nothing is found.
struct LookupCase {
  const char *sWhat;
  const char *sLine;
  const char *sName;
  bool bFound;
  const char *sValue;
};

// These rows show the rule: the key "Name>" is found anywhere as a substring, with no '<' needed.
// The value then runs up to the first "</Name" after it, or to the end of the text when there is
// none. Example: in "<Port>5</Portx>" the value is "5".
const LookupCase kLookupCases[] = {
    {"plain element", "<a><ServerIP>10.0.0.5</ServerIP></a>", "ServerIP",
     true, "10.0.0.5"},
    {"empty element", "<IndexNo></IndexNo>", "IndexNo", true, ""},
    {"missing item", "<Port>80</Port>", "ServerIP", false, ""},
    {"no closing tag keeps the rest with its line break", "<Port>8080\n",
     "Port", true, "8080\n"},
    {"name in another letter case", "<port>80</port>", "Port", false, ""},
    // "Port>" first occurs in MyPort's opening tag; "</MyPort" holds no
    // "</Port", so the value runs on to Port's own closing tag.
    {"MyPort before Port: the value starts inside MyPort",
     "<MyPort>1</MyPort><Port>2</Port>", "Port", true, "1</MyPort><Port>2"},
    {"MyPort alone is read as Port", "<MyPort>1</MyPort>", "Port", true,
     "1</MyPort>"},
    {"closing tag of a longer name ends the item", "<Port>5</Portx>", "Port",
     true, "5"},
    {"nested elements end at the first closing key", "<a><a>x</a></a>", "a",
     true, "<a>x"},
    {"opening tag with attributes is not found", "<Port kind=\"tcp\">9",
     "Port", false, ""},
    // Its closing tag still holds "Port>": found there, with nothing after.
    {"attributes: the closing tag is taken as the opening key",
     "<Port kind=\"tcp\">9</Port>", "Port", true, ""},
    {"blanks and line breaks are kept", "<v>  x \r\n</v>", "v", true,
     "  x \r\n"},
    {"a stray closing tag before the element opens it",
     "</Port><Port>7</Port>", "Port", true, "<Port>7"},
    {"closing key before the opening key is skipped", "x</Port>y<Port>8</Port>",
     "Port", true, "y<Port>8"},
    {"only the first occurrence counts", "<n>1</n><n>2</n>", "n", true, "1"},
    {"opening key without '<' still matches", "Port>42</Port>", "Port", true,
     "42"},
    {"empty text", "", "Port", false, ""},
};

// gtest prints a parameter with this overload, so failure messages show the row's description
// instead of the raw struct.
void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.sWhat; }

class LookupTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTable, AllFormsAgree) {
  const LookupCase &c = GetParam();
  SCOPED_TRACE(c.sWhat);

  // The 'Z' fill makes a missing terminator show up as a mismatch.
  char sUnbounded[256];
  memset(sUnbounded, 'Z', sizeof sUnbounded);
  EXPECT_EQ(GetXMLItemValue(c.sLine, c.sName, sUnbounded), c.bFound);
  EXPECT_STREQ(sUnbounded, c.sValue);

  char sBounded[256];
  memset(sBounded, 'Z', sizeof sBounded);
  // The bounded form reports the full value length through nFull. The preset 999 proves it is
  // written even when nothing is found, where it becomes 0.
  size_t nFull = 999;
  EXPECT_EQ(GetXMLItemValue(c.sLine, c.sName, sBounded, sizeof sBounded, &nFull),
            c.bFound);
  EXPECT_STREQ(sBounded, c.sValue);
  EXPECT_EQ(nFull, strlen(c.sValue));

  // The text form replaces "previous" in every row, with "" when the item is missing.
  tstring sText = "previous";
  EXPECT_EQ(GetXMLItemValue(c.sLine, c.sName, sText), c.bFound);
  EXPECT_EQ(sText, c.sValue);
}

// Test names from the case descriptions: letters and digits, "_" elsewhere.
std::string CaseName(const ::testing::TestParamInfo<LookupCase> &info) {
  // gtest accepts only letters, digits and '_' in test names; for example, "plain element" becomes
  // "plain_element".
  std::string name;
  for (const char *p = info.param.sWhat; *p; ++p)
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(XmlItem, LookupTable, ::testing::ValuesIn(kLookupCases),
                         CaseName);

// With a size of 16, the bounded form writes 15 characters and a terminator. It still returns true
// and reports the full 100 in nFull. The '#' bytes from index 16 on must stay untouched.
TEST(XmlItemBounded, CutsALongValueAndNeverWritesPastTheBuffer) {
  const std::string sLine = "<v>" + std::string(100, 'x') + "</v>";
  char sBuf[16 + 4];
  memset(sBuf, '#', sizeof sBuf);
  size_t nFull = 0;
  EXPECT_TRUE(GetXMLItemValue(sLine.c_str(), "v", sBuf, 16, &nFull));
  EXPECT_EQ(nFull, 100u);
  EXPECT_EQ(std::string(sBuf), std::string(15, 'x'));
  for (size_t i = 16; i < sizeof sBuf; ++i) EXPECT_EQ(sBuf[i], '#') << i;

  // A value that exactly fills the buffer is not cut.
  char sExact[4];
  // "abc" plus its terminator is exactly 4 bytes, so nothing is cut.
  EXPECT_TRUE(GetXMLItemValue("<v>abc</v>", "v", sExact, sizeof sExact, &nFull));
  EXPECT_STREQ(sExact, "abc");
  EXPECT_EQ(nFull, 3u);
}

// A size of 0 leaves the byte alone but still finds the item and reports its length, 3.
TEST(XmlItemBounded, ZeroSizeWritesNothing) {
  char c = '#';
  size_t nFull = 0;
  EXPECT_TRUE(GetXMLItemValue("<v>abc</v>", "v", &c, 0, &nFull));
  EXPECT_EQ(c, '#');
  EXPECT_EQ(nFull, 3u);
}

// A 253-byte name is found, while 254 bytes gives false and an emptied output in both the buffer
// form and the text form.
TEST(XmlItemNames, LongestNameWorksAndLongerIsNotFound) {
  const std::string sMax(253, 'n');
  const std::string sTooLong(254, 'n');
  tstring sVal;
  EXPECT_TRUE(GetXMLItemValue(("<" + sMax + ">v</" + sMax + ">").c_str(),
                              sMax.c_str(), sVal));
  EXPECT_EQ(sVal, "v");
  char sBuf[8] = "old";
  EXPECT_FALSE(GetXMLItemValue(("<" + sTooLong + ">v</" + sTooLong + ">").c_str(),
                               sTooLong.c_str(), sBuf, sizeof sBuf));
  EXPECT_STREQ(sBuf, "");
  EXPECT_FALSE(GetXMLItemValue(("<" + sTooLong + ">v</" + sTooLong + ">").c_str(),
                               sTooLong.c_str(), sVal));
  EXPECT_EQ(sVal, "");
}

// A null line or a null name returns false and clears the text.
TEST(XmlItemNames, NullArgumentsAreNotFound) {
  tstring sVal = "x";
  EXPECT_FALSE(GetXMLItemValue(nullptr, "a", sVal));
  EXPECT_FALSE(GetXMLItemValue("<a>1</a>", nullptr, sVal));
  EXPECT_EQ(sVal, "");
}

}  // namespace
