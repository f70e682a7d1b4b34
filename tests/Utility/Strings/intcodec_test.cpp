// The one-to-four-byte integer codec: exact bytes at every length boundary,
// rejected values, decoding of longer forms and of sequences.
#include "Strings/IntCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::Hex;

namespace {

// Bytes from their values, NULs included.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The top two bits of the first byte give the length minus one, and the rest are the value,
// big-endian. For example 0x1234 needs two bytes: 0x40 | 0x12 = 0x52, then 0x34.
TEST(IntCodec, ShortestFormAtEachBoundary) {
  struct Case {
    int value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {63, Bytes({0x3F})},
      {64, Bytes({0x40, 0x40})},
      {0x1234, Bytes({0x52, 0x34})},
      {16383, Bytes({0x7F, 0xFF})},
      {16384, Bytes({0x80, 0x40, 0x00})},
      {4194303, Bytes({0xBF, 0xFF, 0xFF})},
      {4194304, Bytes({0xC0, 0x40, 0x00, 0x00})},
      {0x12345678, Bytes({0xD2, 0x34, 0x56, 0x78})},
      {1073741823, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case &c : cases) {
    // Four 0x55 filler bytes expose any byte written past the returned length.
    ExactText out = ExactText::Filled(4, '\x55');
    const int nLen = int_compress(c.value, out.u());
    ASSERT_EQ(static_cast<int>(c.bytes.size()), nLen) << c.value;
    EXPECT_EQ(Hex(c.bytes), Hex(std::string(out.c(), nLen))) << c.value;
    EXPECT_EQ(std::string(4 - nLen, '\x55'), std::string(out.c() + nLen, 4 - nLen)) << "wrote past its length";

    // Decoding reads exactly the encoded bytes back.
    ExactText in = ExactText::Raw(c.bytes);
    // The -7 sentinel catches a decoder that returns the right length but never stores the value.
    int value = -7;
    EXPECT_EQ(nLen, int_uncompress(in.u(), &value)) << c.value;
    EXPECT_EQ(c.value, value);
  }
}

// Any negative value, or any value from 1073741824 (2^30) up, returns length 0 and leaves all four
// filler bytes in place.
TEST(IntCodec, ValuesOutsideThirtyBitsWriteNothing) {
  for (int value : {1073741824, INT_MAX, -1, INT_MIN}) {
    ExactText out = ExactText::Filled(4, '\x55');
    EXPECT_EQ(0, int_compress(value, out.u())) << value;
    EXPECT_EQ("55 55 55 55", Hex(std::string(out.c(), 4))) << value;
  }
}

// In the last case 0x3F has top bits 00, so one byte is read and 0xEE is ignored.
TEST(IntCodec, AcceptsLongerFormsAndReadsSequences) {
  struct Case {
    std::string bytes;
    int value, nLen;
  } cases[] = {
      {Bytes({0x40, 0x05}), 5, 2},
      {Bytes({0x80, 0x00, 0x05}), 5, 3},
      {Bytes({0xC0, 0x00, 0x00, 0x00}), 0, 4},
      {Bytes({0x3F, 0xEE}), 63, 1},  // the length comes from the first byte alone
  };
  for (const Case &c : cases) {
    ExactText in = ExactText::Raw(c.bytes);
    int value = -7;
    EXPECT_EQ(c.nLen, int_uncompress(in.u(), &value)) << Hex(c.bytes);
    EXPECT_EQ(c.value, value) << Hex(c.bytes);
  }

  const std::vector<int> values = {0, 70, 1073741823, 63, 16384, 4194304, 5};
  // Seven values of at most four bytes each fit in 28 bytes. The encodings are packed back to back
  // with no separators.
  unsigned char buf[4 * 7];
  size_t used = 0;
  for (int v : values) used += static_cast<size_t>(int_compress(v, buf + used));
  ExactText seq = ExactText::Raw(std::string(reinterpret_cast<char *>(buf), used));
  std::vector<int> back;
  // Each decode advances by the length it returns, so one wrong length would misread every value
  // after it.
  for (size_t at = 0; at < used;) {
    int v = -1;
    at += static_cast<size_t>(int_uncompress(seq.u() + at, &v));
    back.push_back(v);
  }
  EXPECT_EQ(values, back);
}

}  // namespace
