// Wire protocol: request body layout (Query2Buf, WriteBuf) and reply frame
// decoding (length field and payload block), without sockets.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/reply_frame_fuzz_checks.h"
#include "OrvikAgentAPI.h"
#include "ReplyDecoder.h"
#include "ReplyFrame.h"
#include "ReplyMemory.h"
#include "RequestBuf.h"
#include "SocketPlatform.h"
#include "gb_text.h"
#include "test_paths.h"
#include "test_platform.h"
#include "sanitizer_build.h"

namespace {

using orvik_test::Hex;

struct BodyCase {
  const char *name;
  int start;
  int pages;
  std::string text;
  std::string hex;  // expected body bytes
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class Query2BufTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Query2BufTest, LaysOutBodyInCallersBuffer) {
  const BodyCase &c = GetParam();
  const size_t cap = c.text.size() + 100;
  std::vector<char> buf(cap, static_cast<char>(0xAA));
  int nSize = -7;
  char *out = Query2Buf(c.start, c.pages, c.text.c_str(), &nSize, buf.data());
  EXPECT_EQ(buf.data(), out) << "must return the caller's own buffer";
  ASSERT_EQ(static_cast<int>(12 + c.text.size()), nSize);
  EXPECT_EQ(c.hex, Hex(std::string(out, static_cast<size_t>(nSize))));
  // The text's NUL follows the body; nothing after it is touched.
  EXPECT_EQ('\0', buf[static_cast<size_t>(nSize)]);
  for (size_t i = static_cast<size_t>(nSize) + 1; i < cap; ++i)
    ASSERT_EQ(static_cast<char>(0xAA), buf[i]) << "byte " << i << " written";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Query2BufTest,
    ::testing::Values(
        BodyCase{"Abc", 0, 30, "abc", "00 00 00 00 00 00 00 1E 00 00 00 03 61 62 63"},
        BodyCase{"StartMinusOne", -1, 300, "x", "FF FF FF FF 00 00 01 2C 00 00 00 01 78"},
        BodyCase{"EmptyText", 5, 0, "", "00 00 00 05 00 00 00 00 00 00 00 00"},
        BodyCase{"ExtremeIntegers", INT_MIN, INT_MAX, "\xb1\xb1",
                 "80 00 00 00 7F FF FF FF 00 00 00 02 B1 B1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Query2Buf, LongTextFitsTheDeclaredCapacity) {
  std::string text(5000, 'q');
  std::vector<char> buf(text.size() + 100);
  int nSize = 0;
  EXPECT_EQ(buf.data(), Query2Buf(1, 2, text.c_str(), &nSize, buf.data()));
  EXPECT_EQ(5012, nSize);
  EXPECT_EQ(0, memcmp(buf.data() + 12, text.data(), text.size()));
}

// A C-allocated buffer of the given capacity holding size bytes 0..size-1.
char *FilledBuffer(int capacity, int size) {
  char *p = static_cast<char *>(malloc(static_cast<size_t>(capacity)));
  for (int i = 0; i < size; ++i) p[i] = static_cast<char>(i);
  return p;
}

struct GrowCase {
  int size;
  int capacity;
  int expected_capacity;
};

void PrintTo(const GrowCase &c, std::ostream *os) {
  *os << "size " << c.size << ", capacity " << c.capacity;
}

class WriteBufGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(WriteBufGrowth, GrowsToSizePlus1024OnlyWhenTenBytesAreNotFree) {
  const GrowCase &c = GetParam();
  char *buf = FilledBuffer(c.capacity, c.size);
  int size = c.size;
  int capacity = c.capacity;
  EXPECT_EQ(c.size + 4, WriteBuf(&buf, size, capacity, 0x01020304, true));
  EXPECT_EQ(c.size + 4, size);
  EXPECT_EQ(c.expected_capacity, capacity);
  for (int i = 0; i < c.size; ++i) ASSERT_EQ(static_cast<char>(i), buf[i]);
  EXPECT_EQ("01 02 03 04", Hex(std::string(buf + c.size, 4)));
  free(buf);
}

INSTANTIATE_TEST_SUITE_P(Capacities, WriteBufGrowth,
                         ::testing::Values(GrowCase{20, 29, 1044},
                                           GrowCase{20, 30, 30},
                                           GrowCase{0, 9, 1024},
                                           GrowCase{1040, 1044, 2064}),
                         [](const auto &info) {
                           return "Size" + std::to_string(info.param.size) + "Capacity" +
                                  std::to_string(info.param.capacity);
                         });

TEST(WriteBuf, HostOrderWhenNotNet) {
  char *buf = FilledBuffer(16, 0);
  int size = 0;
  int capacity = 16;
  int value = 0x0A0B0C0D;
  EXPECT_EQ(4, WriteBuf(&buf, size, capacity, value, false));
  EXPECT_EQ(0, memcmp(buf, &value, 4));
  EXPECT_EQ(8, WriteBuf(&buf, size, capacity, value, true));
  EXPECT_EQ("0A 0B 0C 0D", Hex(std::string(buf + 4, 4)));
  free(buf);
}

TEST(WriteBuf, RepeatedAppendsFromNullBuffer) {
  char *buf = nullptr;
  int size = 0;
  int capacity = 0;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(4 * (i + 1), WriteBuf(&buf, size, capacity, i, true));
  ASSERT_NE(nullptr, buf);
  for (int i = 0; i < 600; ++i) {
    uint32_t v;
    memcpy(&v, buf + 4 * i, 4);
    ASSERT_EQ(static_cast<uint32_t>(i), ntohl(v));
  }
  free(buf);
}

TEST(WriteBuf, CapacityOverflowLeavesBufferAlone) {
  char *buf = FilledBuffer(8, 8);
  char *const before = buf;
  int size = INT_MAX - 100;  // claims a size whose growth would overflow
  int capacity = 8;
  EXPECT_EQ(INT_MAX - 100, WriteBuf(&buf, size, capacity, 1, true));
  EXPECT_EQ(before, buf);
  EXPECT_EQ(INT_MAX - 100, size);
  EXPECT_EQ(8, capacity);
  free(buf);
}

#ifndef ORVIK_SANITIZED
// Runs in a child process: limits the address space so that a 1.5 GB realloc
// fails, then asks WriteBuf to grow. Exit code 0 when it behaved.
int ReallocFailureChild() {
  if (!orvik_test::LimitAddressSpace(size_t{64} << 20)) return 2;
  char *buf = FilledBuffer(16, 16);
  char *const before = buf;
  int size = 1500 * 1000 * 1000;  // growth asks for about 1.5 GB
  int capacity = 16;
  int r = WriteBuf(&buf, size, capacity, 7, true);
  bool intact = true;
  for (int i = 0; i < 16; ++i) intact = intact && buf[i] == static_cast<char>(i);
  return r == 1500 * 1000 * 1000 && size == r && buf == before && capacity == 16 && intact ? 0 : 1;
}
#endif

// Under an address-space limit realloc fails; WriteBuf must keep the old
// buffer, write nothing and leave both sizes as they were.
TEST(WriteBufDeathTest, FailedReallocKeepsOldBuffer) {
#ifdef ORVIK_SANITIZED
  GTEST_SKIP() << "sanitizer allocators ignore address-space limits";
#else
  if (!orvik_test::kCanLimitAddressSpace) GTEST_SKIP() << "no address-space limit here";
  EXPECT_EXIT(_exit(ReallocFailureChild()), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Reply frames ----

struct LengthCase {
  const char *hex;
  bool ok;
  size_t payload;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.hex; }

class ReplyLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReplyLength, MagnitudeAndLimits) {
  const LengthCase &c = GetParam();
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(strtoul(std::string(c.hex + 3 * i, 2).c_str(), nullptr, 16));
  size_t n = 12345;
  const char *why = nullptr;
  ReplyStatus status = DecodeReplyLength(bytes, &n, &why);
  if (c.ok) {
    EXPECT_EQ(ReplyStatus::kOk, status);
    EXPECT_EQ(c.payload, n);
  } else {
    EXPECT_EQ(ReplyStatus::kDamaged, status);
    EXPECT_NE(nullptr, why);
    EXPECT_EQ(12345u, n) << "untouched on failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ReplyLength,
    ::testing::Values(LengthCase{"00 00 00 0A", true, 10},
                      LengthCase{"FF FF FF F6", true, 10},  // a command's reply
                      LengthCase{"00 00 00 00", true, 0},
                      LengthCase{"FF FF FF FF", true, 1},
                      LengthCase{"40 00 00 00", true, size_t{1} << 30},
                      LengthCase{"C0 00 00 00", true, size_t{1} << 30},
                      LengthCase{"40 00 00 01", false, 0},
                      LengthCase{"BF FF FF FF", false, 0},
                      LengthCase{"7F FF FF FF", false, 0},
                      LengthCase{"80 00 00 00", false, 0},
                      LengthCase{"80 00 00 01", false, 0}),
    [](const auto &info) {
      std::string name = info.param.hex;
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      return "Field" + name;
    });

std::string Vector(const std::string &name, const char *ext) {
  return orvik_test::ReadBinaryFile(orvik_test::VectorsDir() + "/" + name + ext);
}

using reply_fuzz::Decoded;
using reply_fuzz::DecodePayload;

// Decodes payload fed all at once from a heap copy of exactly its size.
Decoded Decode(const std::string &payload) {
  return DecodePayload(payload.data(), payload.size(), 0, true);
}

TEST(ReplyPayload, EveryReferenceBlockDecodesToItsText) {
  std::vector<std::string> names = orvik_test::VectorNames();
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    const Decoded d = Decode(Vector(name, ".qlz"));
    ASSERT_EQ(ReplyStatus::kOk, d.status) << name << ": " << d.why;
    EXPECT_TRUE(d.text == Vector(name, ".in")) << name;
    EXPECT_TRUE(d.nul_ended) << name;
  }
}

TEST(ReplyPayload, StoredBlockAndEmptyPayload) {
  struct Case {
    const char *name;
    std::string payload;
    std::string text;
  };
  const Case cases[] = {
      {"Stored", std::string("\x44\x08\x05hello", 8), "hello"},
      {"Empty", "", ""},
      {"HeaderOnly", std::string("\x44\x03\x00", 3), ""},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(c.payload);
    ASSERT_EQ(ReplyStatus::kOk, d.status) << c.name << ": " << d.why;
    EXPECT_EQ(c.text, d.text) << c.name;
    EXPECT_TRUE(d.nul_ended) << c.name;
  }
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

struct DamageCase {
  const char *name;
  std::string payload;
  const char *why = "";  // how the reason starts
};

std::vector<DamageCase> DamageCases() {
  const std::string hello = Vector("len5_hello", ".qlz");  // 3-byte header
  const std::string big = Vector("abc_x5000", ".qlz");     // 9-byte header
  std::string wrong_size = hello;
  wrong_size[2] = 6;  // announces 6 bytes, the body makes 5
  std::string wrong_size9 = big;
  wrong_size9.replace(5, 4, Le32(15001));
  std::string flipped = big;
  for (size_t i = 9; i < flipped.size(); ++i) flipped[i] = static_cast<char>(~flipped[i]);
  const char *kShort = "payload shorter than its block header";
  const char *kSizes = "block size disagrees with the payload length";
  const char *kBody = "block damaged at byte ";
  return {
      {"OneByte", "\x45", kShort},
      {"TwoOfThreeHeaderBytes", std::string("\x44\x08", 2), kShort},
      {"FiveOfNineHeaderBytes", big.substr(0, 5), kShort},
      {"ExtraByteAfterBlock", hello + "!", kSizes},
      {"BlockCutShort", big.substr(0, big.size() - 1), kSizes},
      {"StoredSizesDisagree", std::string("\x44\x08\x06hello", 8), "invalid block header"},
      {"AnnouncesMoreThanBodyMakes", wrong_size, kBody},
      {"AnnouncesMoreThanBodyMakesLong", wrong_size9, kBody},
      {"BodyInverted", flipped, kBody},
      {"HugeAnnouncedSize",
       std::string("\x47", 1) + Le32(20) + Le32(0x40000001u) + std::string(11, '\0'),
       "announced text size beyond what the block can hold"},
      {"NotABlock", "plain text, no block header at all", "invalid block header"},
      {"ZeroSizeWithBody", std::string("\x44\x05\x00xy", 5), "invalid block header"},
  };
}

TEST(ReplyPayload, DamagedBlocksAreRefusedWithAReason) {
  for (const DamageCase &c : DamageCases()) {
    const Decoded d = Decode(c.payload);
    EXPECT_EQ(ReplyStatus::kDamaged, d.status) << c.name;
    EXPECT_FALSE(d.left_text) << c.name;
    EXPECT_EQ(0u, d.why.rfind(c.why, 0)) << c.name << ": " << d.why;
  }
}

// The payload decoded while it arrives, in pieces of several sizes, gives
// exactly what the whole payload gives: the text, or the status and reason.
TEST(ReplyPayloadStream, GivesWhatTheWholePayloadGives) {
  std::vector<DamageCase> cases = DamageCases();
  // The cases point at these names, so they live as long as the cases.
  const std::vector<std::string> names = orvik_test::VectorNames();
  for (const std::string &name : names) cases.push_back({name.c_str(), Vector(name, ".qlz")});
  cases.push_back({"Empty", ""});
  cases.push_back({"HeaderOnly", std::string("\x44\x03\x00", 3)});
  cases.push_back({"Stored", std::string("\x44\x08\x05hello", 8)});
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      const char *fault = reply_fuzz::CheckReplyStream(c.payload.data(), c.payload.size(), piece,
                                                       c.payload.size() <= 8192);
      EXPECT_EQ(nullptr, fault) << "pieces of " << piece << ": " << fault;
    }
  }
}

// A fault found in the first bytes is kept to the end and told then, with
// the check that failed and the payload byte where it did; a payload not fed
// whole is never accepted.
TEST(ReplyPayloadStream, EarlyFaultIsToldAtTheEndWithItsOffset) {
  const std::string big = Vector("abc_x5000", ".qlz");
  std::string bad = big;
  bad[9 + 3] = static_cast<char>(bad[9 + 3] & 0x7F);  // first control word without marker
  CReplyDecoder decoder(bad.size());
  decoder.Feed(bad.data(), 20);  // the fault is in these bytes
  decoder.Feed(bad.data(), bad.size());
  char *text = nullptr;
  size_t len = 0;
  const char *why = "";
  EXPECT_EQ(ReplyStatus::kDamaged, decoder.Finish(&text, &len, &why));
  EXPECT_STREQ("block damaged at byte 9: control word without its marker bit", why);

  CReplyDecoder cut(big.size());
  cut.Feed(big.data(), big.size() - 1);
  EXPECT_EQ(ReplyStatus::kDamaged, cut.Finish(&text, &len, &why)) << "not all bytes were fed";
  EXPECT_STREQ("payload ends before its block does", why);
  EXPECT_EQ(nullptr, text);
}

// The text's room follows the bytes fed, never the announced size: at most
// what the body bytes in hand can decode to, twice over (at least the first
// room), never more than the announced size, and exactly the text at the end.
TEST(ReplyPayloadStream, TextRoomFollowsTheBytesFed) {
  // A 9-byte header announcing 1 GiB in a 16 MiB block, and nothing more.
  const size_t payload = size_t{16} << 20;
  const std::string header = std::string("\x47", 1) + Le32(payload) + Le32(1u << 30);
  CReplyDecoder huge(payload);
  huge.Feed(header.data(), header.size());
  EXPECT_EQ(kFirstTextRoom, huge.TextRoom());

  const std::string block = Vector("mixed_1mib", ".qlz");
  const size_t text_size = Vector("mixed_1mib", ".in").size();
  for (size_t piece : {size_t{100}, size_t{4096}, size_t{64} << 10}) {
    SCOPED_TRACE(piece);
    CReplyDecoder decoder(block.size());
    size_t most = 0;
    for (size_t got = 0; got < block.size();) {
      got = std::min(block.size(), got + piece);
      decoder.Feed(block.data(), got);
      const size_t body = got > 9 ? got - 9 : 0;
      const size_t bound = std::max(kFirstTextRoom, 2 * QLZ_MAX_EXPANSION * body);
      EXPECT_LE(decoder.TextRoom(), std::min(bound, text_size)) << "after " << got << " bytes";
      most = std::max(most, decoder.TextRoom());
    }
    char *text = nullptr;
    size_t len = 0;
    const char *why = "";
    ASSERT_EQ(ReplyStatus::kOk, decoder.Finish(&text, &len, &why)) << why;
    EXPECT_EQ(text_size, len);
    EXPECT_EQ(text_size, most);
    FreeReplyMemory(text);
  }
}

}  // namespace
