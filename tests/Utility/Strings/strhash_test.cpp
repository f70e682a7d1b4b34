// The six string hashes: exact values, signed and unsigned bytes, widths and
// wrap-around.
#include "Strings/StrHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::Hex;

namespace {

// Published ELF hash over unsigned bytes, for comparison on ASCII text.
std::uint32_t ReferenceElf(const std::string &s) {
  // XOR-ing the top nibble back in at bit 4, then clearing it, keeps h below 2^28 after every
  // byte.
  std::uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Stored hashes keep their widths on every platform.
static_assert(std::is_same<decltype(UrlHash("")), unsigned int>::value && sizeof(unsigned int) == 4,
              "UrlHash gives 32 bits");
static_assert(std::is_same<decltype(ELFhash("")), std::uint64_t>::value &&
                  std::is_same<decltype(_hf("")), std::uint64_t>::value &&
                  std::is_same<decltype(Strhash("")), std::uint64_t>::value &&
                  std::is_same<decltype(HfIp("")), std::uint64_t>::value &&
                  std::is_same<decltype(Vesphash("")), std::uint64_t>::value,
              "the other hashes give 64 bits");

// A column holding kNone is skipped below, so a row can check just some of the hashes.
const std::uint64_t kNone = ~std::uint64_t{0};  // no expectation in this row

// UrlHash and ELFhash share one column and must agree, though their widths differ.
TEST(StrHash, KnownValues) {
  struct Case {
    std::string in;
    std::uint64_t elf, hf, str, ip, vesp;
  } cases[] = {
      {"", 0, 0, 0, 0, 0},
      {"abc", 0x6783, 1770, 96354, 0x636261, 0x0202C03E},
      {"ABC", 0x4563, 1194, 64578, 0x434241, 0x0202C03E},
      {"a", 0x61, 291, 97, 0x61, 0x745A},
      {"\xA1\xA2", 0x0FFFF442, 849, kNone, 0xA2A1, 0x0103AE4A},
      {"hello world", 0x0114AC14, 20208, 88006926820958916u, kNone, 0x0A21C140},
      {"http://www.example.com/index.html", 0x089A3E2C, 164058, kNone, kNone, 0x2107FA47},
      {std::string(40, 'z'), kNone, kNone, 0x45DD91E85E02D100u, kNone, kNone},  // wraps modulo 2^64
      {"\xFF\x80", kNone, kNone, 8033, 0x80FF, kNone},                           // unsigned bytes
      {"abcde", kNone, kNone, kNone, 0x64636204, kNone},                         // lane 0: 'a' ^ 'e'
  };
  for (const Case &c : cases) {
    ExactText in(c.in);
    // ELFhash's 64-bit result is compared with the same number as UrlHash's 32-bit one.
    if (c.elf != kNone) {
      EXPECT_EQ(c.elf, UrlHash(in.c())) << Hex(c.in);
      EXPECT_EQ(c.elf, ELFhash(in.c())) << Hex(c.in);
    }
    if (c.hf != kNone) {
      EXPECT_EQ(c.hf, _hf(in.c())) << Hex(c.in);
    }
    if (c.str != kNone) {
      EXPECT_EQ(c.str, Strhash(in.c())) << Hex(c.in);
    }
    if (c.ip != kNone) {
      EXPECT_EQ(c.ip, HfIp(in.c())) << Hex(c.in);
    }
    if (c.vesp != kNone) {
      EXPECT_EQ(c.vesp, Vesphash(in.c())) << Hex(c.in);
    }
  }
}

// 37 and 95 share no factor, so i * 37 % 95 steps through all 95 printable characters. Each of the
// 300 growing prefixes is checked.
TEST(StrHash, ElfHashMatchesThePublishedOneOnAsciiAndStaysBelow2To28) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += static_cast<char>(' ' + (i * 37) % 95);
    ExactText in(text);
    ASSERT_EQ(ReferenceElf(text), UrlHash(in.c())) << text;
    ASSERT_LT(ELFhash(in.c()), std::uint64_t{1} << 28);
  }
  // High bytes enter signed, so the published value differs.
  EXPECT_EQ(0xAB2u, ReferenceElf("\xA1\xA2"));
  EXPECT_NE(0xAB2u, UrlHash("\xA1\xA2"));
}

// Byte i is XORed into lane i % 4, and the lanes are packed low byte first into the low 32 bits.
TEST(StrHash, HfIpXorsEachByteIntoItsLane) {
  std::string text;
  std::uint8_t lanes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 40; ++i) {
    // The step of 53 wraps past 0x7F, so high bytes mix with ASCII ones.
    const char c = static_cast<char>(0x41 + i * 53);  // ASCII and high bytes
    text += c;
    lanes[i % 4] ^= static_cast<std::uint8_t>(c);
    // lanes[3] is widened before the 24-bit shift, since shifting a value of 0x80 or more as int
    // would pass INT_MAX.
    const std::uint64_t want = lanes[0] | lanes[1] << 8 | lanes[2] << 16 | std::uint64_t{lanes[3]} << 24;
    ExactText in(text);
    ASSERT_EQ(want, HfIp(in.c())) << "length " << text.size();
  }
}

TEST(StrHash, HfTermsWrapAt32Bits) {
  // 3 * 127 * i passes 2^31 from i = 5636096 on; every such term wraps.
  ExactText up(std::string(6000000, '\x7F'));
  EXPECT_EQ(5296522832866240u, _hf(up.c()));
  ExactText down(std::string(6000000, '\x80'));  // -128 each: negative sum, absolute value
  EXPECT_EQ(5161393956986880u, _hf(down.c()));
}

// With 129 bytes the upper 32 bits of the result are all ones, the low word being 0x87F9E6F0.
TEST(StrHash, VesphashDependsOnLengthAndLast96BytesOnly) {
  ExactText a129(std::string(129, 'a'));
  EXPECT_EQ(0xFFFFFFFF87F9E6F0u, Vesphash(a129.c()));
  EXPECT_EQ(0xFFFFFFFF00000000u, Vesphash(a129.c()) & 0xFFFFFFFF00000000u);
  ExactText a256(std::string(256, 'a')), a257(std::string(257, 'a')), a1000(std::string(1000, 'a'));
  EXPECT_EQ(0x06F9E6F0u, Vesphash(a256.c()));  // (255 << 24) wraps to -2^24
  EXPECT_EQ(0x106F9E6F0u, Vesphash(a257.c()));
  // 257 and 1000 bytes of 'a' hash alike, yet 256 and 257 differ. Past 256 bytes the length stops
  // mattering once the last 96 bytes agree.
  EXPECT_EQ(Vesphash(a257.c()), Vesphash(a1000.c()));

  // Beyond 256 bytes, only the last 96 count; case never does.
  std::string tail(96, 'q');
  // Both strings are 396 bytes long and end in the same 96 bytes; only the earlier bytes differ.
  ExactText x(std::string(300, 'x') + tail), y("PREFIX" + std::string(294, 'y') + tail);
  EXPECT_EQ(Vesphash(x.c()), Vesphash(y.c()));
  // Inputs differing only in ASCII case must hash alike, while one differing letter must not.
  ExactText lower("http://example.com/a"), upper("HTTP://EXAMPLE.COM/A");
  EXPECT_EQ(Vesphash(lower.c()), Vesphash(upper.c()));
  ExactText other("http://example.com/b");
  EXPECT_NE(Vesphash(lower.c()), Vesphash(other.c()));
}

}  // namespace
