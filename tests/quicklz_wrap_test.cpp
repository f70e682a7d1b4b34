// The one-shot wrappers: block layout, round trips, the empty text and the
// kit-compatible failure result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gb_text.h"
#include "quicklz.h"
#include "quicklz_wrap.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadBinaryFile;
using orvik_test::VectorsDir;

// `len` starts at a value the wrapper must overwrite with the block's length. The block comes from
// new[], is freed with delete[], and must have a NUL at block[len]. A null block fails the test
// and gives the empty string.
std::string CompressText(const std::string &text) {
  size_t len = 12345;
  char *block = quicklz_compress(text.c_str(), len);
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return std::string();
  EXPECT_EQ(block[len], '\0') << "NUL after the block";
  std::string out(block, len);
  delete[] block;
  return out;
}

// 215 bytes still get the 3-byte header and 216 get the 9-byte one; bit 1 of the first byte (value
// 2) marks the long one.
TEST(QuickLzWrap, HeaderLengthSwitchesAt216Bytes) {
  struct {
    size_t n;
    unsigned char flags_bit1;
    size_t header_len;
  } cases[] = {{1, 0, 3}, {215, 0, 3}, {216, 2, 9}, {5000, 2, 9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    std::string text;
    // Cycles through the 20 characters of the phrase, so any length can be built.
    for (size_t i = 0; i < c.n; ++i) text += "the quick brown fox "[i % 20];
    std::string block = CompressText(text);
    ASSERT_GE(block.size(), c.header_len);
    EXPECT_EQ(static_cast<unsigned char>(block[0]) & 2, c.flags_bit1);
    EXPECT_EQ(qlz_size_decompressed(block.data()), c.n);
    EXPECT_EQ(qlz_size_compressed(block.data()), block.size());
  }
}

// The wrapper makes exactly the kit's blocks for text inputs.
TEST(QuickLzWrap, CompressMatchesKitBlocks) {
  for (const char *name : {"xmltext_215", "xmltext_216", "prose_215",
                           "prose_216", "prose_4k", "gb2312_8k"}) {
    SCOPED_TRACE(name);
    std::string in = ReadBinaryFile(VectorsDir() + "/" + name + ".in");
    std::string kit = ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    // Only c_str() reaches the wrapper, so inputs with an embedded NUL are ruled out.
    ASSERT_EQ(in.find('\0'), std::string::npos);
    EXPECT_TRUE(CompressText(in) == kit);
  }
}

// The texts cover one byte, a run, GB-encoded text, and about 3000 lines that need the long
// header.
TEST(QuickLzWrap, RoundTripThroughBothDecompressors) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i)
    long_text += "<doc><id>" + std::to_string(i) + "</id>" +
                 orvik_test::GB("北京市海淀区") + "</doc>\n";
  const std::string texts[] = {"x", "hello", std::string(300, 'z'),
                               orvik_test::GB("中文检索服务"), long_text};
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.size());
    const std::string block = CompressText(text);
    // A copy of exactly the block's size, so stray reads show under ASan.
    std::vector<char> src(block.begin(), block.end());

    int len = -1;
    char *ex = quicklz_decompress_ex(src.data(), len);
    ASSERT_NE(ex, nullptr);
    ASSERT_EQ(len, static_cast<int>(text.size()));
    // Comparing len+1 bytes also checks the NUL written after the text.
    EXPECT_EQ(std::string(ex, len + 1), text + '\0');
    delete[] ex;

    // One byte past the text, filled with 0x55, so the terminator written at dst[len] is seen.
    std::vector<char> dst(text.size() + 1, '\x55');
    len = -1;
    EXPECT_EQ(quicklz_decompress(src.data(), dst.data(), len), dst.data());
    ASSERT_EQ(len, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(dst.data(), dst.size()), text + '\0');
  }
}

TEST(QuickLzWrap, EmptyTextGivesOnlyANul) {
  size_t len = 99;
  char *block = quicklz_compress("", len);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(block[0], '\0');
  delete[] block;
}

// A stored block whose sizes disagree is refused, as the kit refuses it:
// the result is the empty text.
TEST(QuickLzWrap, InconsistentStoredBlockGivesTheEmptyText) {
  // Flags 0x44 give a stored block with the short header. It announces a total of 9 but a text of
  // 5, and 3+5 = 8, so the sizes disagree.
  const char block[] = {0x44, 0x09, 0x05, 'h', 'e', 'l', 'l', 'o', '!'};
  std::vector<char> dst(6, 'q');
  int len = -1;
  quicklz_decompress(block, dst.data(), len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(dst[0], '\0');

  len = -1;
  // On this refusal the allocating form still returns a buffer, holding the empty text.
  char *ex = quicklz_decompress_ex(block, len);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(ex[0], '\0');
  delete[] ex;
}

// A header announcing 2 GiB or more does not fit the int count: the block is
// refused before anything is decoded or written past the terminator.
TEST(QuickLzWrap, AnnouncedSizeBeyondIntIsRefused) {
  // Both sizes are above the largest int; 0xFFFFFFF0 + 9 still fits in 32 bits.
  for (uint32_t n : {0x80000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(n);
    const uint32_t total = n + 9;
    // Flags 0x46 give a stored block with the 9-byte header: the total, then the text size, each
    // as 4 little-endian bytes. Only 3 body bytes follow.
    const char block[] = {0x46,
                          char(total), char(total >> 8), char(total >> 16), char(total >> 24),
                          char(n), char(n >> 8), char(n >> 16), char(n >> 24),
                          'a', 'b', 'c'};
    std::vector<char> dst(16, 'q');
    int len = -1;
    EXPECT_EQ(quicklz_decompress(block, dst.data(), len), dst.data());
    EXPECT_EQ(len, 0);
    EXPECT_EQ(dst[0], '\0');
    // The bytes after the terminator are still 'q', so nothing else was written.
    EXPECT_EQ(std::string(dst.data() + 1, dst.size() - 1), std::string(15, 'q'));
    len = -1;
    // Unlike the disagreeing-sizes case, the allocating form returns null here.
    EXPECT_EQ(quicklz_decompress_ex(block, len), nullptr);
    EXPECT_EQ(len, 0);
  }
}

TEST(QuickLzWrap, StoredBlockDecodes) {
  // Stored block with the short header: total 8 = 3 + 5, announcing 5 bytes.
  const char block[] = {0x44, 0x08, 0x05, 'h', 'e', 'l', 'l', 'o'};
  int len = -1;
  char *ex = quicklz_decompress_ex(block, len);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(len, 5);
  EXPECT_STREQ(ex, "hello");
  delete[] ex;
}

// Each call has its own state: threads compressing and decompressing at the
// same time get exactly their own results.
TEST(QuickLzWrapConcurrent, ThreadsRoundTripIndependently) {
  // Failures inside the threads are counted in an atomic and checked once, after every thread has
  // joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 150; ++i) {
        std::string text;
        // Texts grow by 13 lines per step, 50 to 1987 lines, so later blocks take the long header.
        for (int k = 0; k < 50 + 13 * i; ++k)
          text += "thread " + std::to_string(t) + " line " + std::to_string(k % (i + 1)) + "\n";
        size_t block_len = 0;
        char *block = quicklz_compress(text.c_str(), block_len);
        int len = 0;
        // When compression fails, decompression is skipped and the null result counts as a
        // mismatch.
        char *back = block == nullptr ? nullptr : quicklz_decompress_ex(block, len);
        if (back == nullptr || std::string(back, len) != text ||
            qlz_size_compressed(block) != block_len)
          ++mismatches;
        delete[] block;
        delete[] back;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
