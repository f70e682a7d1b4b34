// The bounded decoder on damaged and hostile blocks: it returns 0, reads
// only the block and writes only the destination it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlz_blocks.h"
#include "quicklz.h"
#include "quicklz_inputs.h"
#include "seeded_rng.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadBinaryFile;
using orvik_test::VectorsDir;
using qlz_test::Bytes;

// Kit blocks for "A" (padded body) and for 24 × 'a'.
const std::string kBlockA =
    Bytes({0x45, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x80, 0x41, 0, 0, 0, 0});
const std::string kBlockRun24 = qlz_test::KitBlockRun24();

std::string Run24With(size_t at, std::initializer_list<int> bytes) {
  std::string b = kBlockRun24;
  for (int v : bytes) b[at++] = static_cast<char>(v);
  return b;
}

// Runs the bounded decoder with the block in a heap buffer of exactly its
// size and the destination followed by guard bytes that must stay intact.
size_t DecodeGuarded(const std::string &block, size_t destination_len,
                     std::string *out = nullptr) {
  std::vector<char> src(block.begin(), block.end());
  const size_t guard = 64;
  std::vector<char> dst(destination_len + guard, '\x7F');
  size_t got = qlz_decompress_safe(src.empty() ? nullptr : src.data(),
                                   src.size(), dst.data(), destination_len);
  for (size_t i = destination_len; i < dst.size(); ++i) {
    EXPECT_EQ(dst[i], '\x7F') << "write past destination_len at " << i;
    if (dst[i] != '\x7F') break;
  }
  if (out != nullptr) out->assign(dst.data(), got);
  return got;
}

TEST(QuickLzSafeDecoder, AcceptsWellFormedBlocks) {
  std::string out;
  EXPECT_EQ(DecodeGuarded(kBlockA, 1, &out), 1u);
  EXPECT_EQ(out, "A");
  EXPECT_EQ(DecodeGuarded(kBlockRun24, 24, &out), 24u);
  EXPECT_EQ(out, std::string(24, 'a'));
  // A larger destination is fine; the result is the block's size.
  EXPECT_EQ(DecodeGuarded(kBlockRun24, 100, &out), 24u);
  // The kit never writes the padding of short bodies: any bytes are accepted.
  std::string padded = kBlockA;
  padded[8] = '\xEE';
  padded[11] = '\x01';
  EXPECT_EQ(DecodeGuarded(padded, 1, &out), 1u);
  EXPECT_EQ(out, "A");
  // Stored block with a short header.
  EXPECT_EQ(DecodeGuarded(Bytes({0x44, 0x08, 0x05, 'h', 'e', 'l', 'l', 'o'}), 5,
                          &out),
            5u);
  EXPECT_EQ(out, "hello");
}

TEST(QuickLzSafeDecoder, RejectsDamagedBlocks) {
  struct Case {
    const char *what;
    std::string block;
    size_t destination_len;
  } cases[] = {
      {"empty source", "", 24},
      {"truncated short header", Bytes({0x45, 0x11}), 24},
      {"truncated long header", Bytes({0x47, 0x20, 0, 0, 0, 0x10, 0}), 4096},
      {"flags bit 7 set", Run24With(0, {0xC5}), 24},
      {"flags without bit 6", Run24With(0, {0x05}), 24},
      {"flags with a streaming buffer", Run24With(0, {0x55}), 24},
      {"flags with level 3", Run24With(0, {0x4D}), 24},
      {"total size larger than the block", Run24With(1, {0x12}), 24},
      {"total size smaller than the block", Run24With(1, {0x10}), 24},
      {"total size below the header length", Run24With(1, {0x02}), 24},
      {"announced size above destination", kBlockRun24, 23},
      {"zero announced size", Run24With(2, {0x00}), 24},
      {"stored block, sizes disagree",
       Bytes({0x44, 0x09, 0x05, 'h', 'e', 'l', 'l', 'o', '!'}), 16},
      {"stored block, body shorter than n",
       Bytes({0x44, 0x08, 0x06, 'h', 'e', 'l', 'l', 'o'}), 16},
      {"body ends inside a control word",
       Bytes({0x45, 0x06, 0x01, 0x00, 0x00, 0x80}), 1},
      {"control word without its marker bit",
       Bytes({0x45, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x41, 0, 0, 0, 0}), 1},
      {"body ends before n bytes",
       Bytes({0x45, 0x10, 0x18, 0x10, 0x00, 0x00, 0x80, 0x61, 0x61, 0x61, 0x61,
              0x7E, 0x77, 0x61, 0x61, 0x61}),
       24},
      {"body ends inside a match token",
       Bytes({0x45, 0x0C, 0x18, 0x10, 0x00, 0x00, 0x80, 0x61, 0x61, 0x61, 0x61,
              0x7E}),
       24},
      {"body ends inside a long match token",
       Bytes({0x45, 0x0D, 0x18, 0x10, 0x00, 0x00, 0x80, 0x61, 0x61, 0x61, 0x61,
              0x70, 0x77}),
       24},
      {"match to an empty slot", Run24With(11, {0x7E, 0x78}), 24},
      {"match into the last 4 bytes", Run24With(11, {0x7F, 0x77}), 24},
      {"match to the first slot before any entry",
       Bytes({0x45, 0x0E, 0x18, 0x01, 0x00, 0x00, 0x80, 0x0E, 0x00, 0x61, 0x61,
              0x61, 0x61, 0x61}),
       24},
      {"n larger than what the tokens produce", Run24With(2, {0x19}), 25},
      {"garbage after the last token", kBlockRun24 + "x", 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string block = c.block;
    // Keep the short-header total field consistent where the case is about
    // something else, so each case fails for its own reason only.
    if (std::string(c.what) == "garbage after the last token")
      block[1] = static_cast<char>(block.size());
    EXPECT_EQ(DecodeGuarded(block, c.destination_len), 0u);
  }
}

// 3-byte match tokens: length byte below 3 is refused, a length that would
// run past n is refused, a proper one is accepted.
TEST(QuickLzSafeDecoder, LongMatchTokenLengths) {
  // 4 literals 'a', a 3-byte token for slot 0x777, then 4 literals; n = 8 + L.
  auto block = [](int len) {
    const int n = 8 + len;
    return Bytes({0x45, 0x12, n, 0x10, 0x00, 0x00, 0x80, 0x61, 0x61, 0x61, 0x61,
                  0x70, 0x77, len, 0x61, 0x61, 0x61, 0x61});
  };
  std::string out;
  EXPECT_EQ(DecodeGuarded(block(20), 28, &out), 28u);
  EXPECT_EQ(out, std::string(28, 'a'));
  for (int len : {0, 1, 2}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(DecodeGuarded(block(len), 64), 0u);
  }
  // Length byte 30 with n = 28: the match would run past n.
  std::string past = block(20);
  past[13] = 30;
  EXPECT_EQ(DecodeGuarded(past, 64), 0u);
}

// Matches of 17 bytes and more that end near the end of the text. Before
// them come 3-byte matches, which take less room in the block than in the
// text, so that the decoder is still in its stride near the end of the
// output: a decoder that writes a long match in wide steps must still write
// nothing past the destination.
TEST(QuickLzSafeDecoder, LongMatchesNearTheEndStayInsideTheDestination) {
  orvik_test::SeededRng rng(17);
  std::string noise(1024, '\0');
  for (char &c : noise) c = static_cast<char>(rng.Next());
  for (size_t shorts = 20; shorts <= 40; ++shorts) {
    for (size_t len : {17, 18, 24, 33, 48, 64, 80, 97}) {
      for (size_t tail = 4; tail <= 100; ++tail) {
        // Zeros, which keep the block compressed; noise; 3-byte copies of
        // it; a few literals; a copy of len bytes; `tail` more bytes of
        // noise.
        std::string input(2000, '\0');
        input += noise.substr(0, 300);
        for (size_t k = 0; k < shorts; ++k) input += noise.substr(7 * k, 3);
        input += noise.substr(800, shorts % 3 == 0 ? 0 : 20);
        input += noise.substr(250, len);
        input += noise.substr(600, tail);
        const size_t n = input.size();
        const std::string block = orvik_test::CompressToBlock(input);
        ASSERT_FALSE(block.empty());
        std::string out;
        SCOPED_TRACE(testing::Message() << "shorts " << shorts << " len "
                                        << len << " tail " << tail);
        ASSERT_EQ(DecodeGuarded(block, n, &out), n);
        ASSERT_TRUE(out == input);
      }
    }
  }
}

// The kit-compatible decoder runs the same checks, with the sizes taken from
// the header.
TEST(QuickLzSafeDecoder, KitCompatibleDecoderRejectsTheSameFaults) {
  struct Case {
    const char *what;
    std::string block;
  } cases[] = {
      {"bad flags", Run24With(0, {0x05})},
      {"match to an empty slot", Run24With(11, {0x7E, 0x78})},
      {"match into the last 4 bytes", Run24With(11, {0x7F, 0x77})},
      {"stored sizes disagree",
       Bytes({0x44, 0x09, 0x05, 'h', 'e', 'l', 'l', 'o', '!'})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> dst(256, 0);
    qlz_state_decompress *state = new qlz_state_decompress();
    EXPECT_EQ(qlz_decompress(c.block.data(), dst.data(), state), 0u);
    delete state;
  }
}

// Memory-safe mode: the kit-compatible decoder reads nothing past the block
// size in the header, even when the tokens go on. The block sits in a heap
// buffer of exactly that size, so a sanitizer build sees any over-read.
TEST(QuickLzSafeDecoder, KitCompatibleDecoderStaysInsideTheAnnouncedBlock) {
  for (size_t total = 7; total < kBlockRun24.size(); ++total) {
    SCOPED_TRACE(total);
    std::string block = kBlockRun24.substr(0, total);
    block[1] = static_cast<char>(total);
    std::vector<char> exact(block.begin(), block.end());
    std::vector<char> dst(24, 0);
    qlz_state_decompress *state = new qlz_state_decompress();
    EXPECT_EQ(qlz_decompress(exact.data(), dst.data(), state), 0u);
    delete state;
  }
}

TEST(QuickLzHeader, ChecksHeaders) {
  struct Case {
    const char *what;
    std::string bytes;
    int ok;
    size_t total;
    size_t n;
  } cases[] = {
      {"short compressed", Bytes({0x45, 0x11, 0x18}), 1, 17, 24},
      {"short stored", Bytes({0x44, 0x08, 0x05}), 1, 8, 5},
      {"long compressed", Bytes({0x47, 0x21, 0x00, 0x00, 0x00, 0xE8, 0x03, 0, 0}),
       1, 33, 1000},
      {"long stored",
       Bytes({0x46, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}), 1, 65545,
       65536},
      {"long header cut short", Bytes({0x47, 0x21, 0x00, 0x00, 0x00, 0xE8}), 0,
       0, 0},
      {"short header cut short", Bytes({0x45, 0x11}), 0, 0, 0},
      {"nothing", "", 0, 0, 0},
      {"flags 0x00", Bytes({0x00, 0x11, 0x18}), 0, 0, 0},
      {"flags 0x65", Bytes({0x65, 0x11, 0x18}), 0, 0, 0},
      {"total below header", Bytes({0x47, 0x08, 0, 0, 0, 1, 0, 0, 0}), 0, 0, 0},
      {"stored sizes disagree", Bytes({0x44, 0x08, 0x06}), 0, 0, 0},
      {"long stored sizes disagree", Bytes({0x46, 0x10, 0, 0, 0, 0x08, 0, 0, 0}),
       0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t total = 12345, n = 12345;
    EXPECT_EQ(qlz_header_checked(c.bytes.empty() ? nullptr : c.bytes.data(),
                                 c.bytes.size(), &total, &n),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(qlz_size_compressed(c.bytes.data()), c.total);
      EXPECT_EQ(qlz_size_decompressed(c.bytes.data()), c.n);
      EXPECT_EQ(qlz_header_checked(c.bytes.data(), c.bytes.size(), nullptr,
                                   nullptr),
                1);
    } else {
      EXPECT_EQ(total, 12345u) << "outputs untouched on failure";
    }
  }
}

// Every truncation and every single-byte change of the QuickLZ kit's blocks: the
// decoder either fails or produces exactly the announced size, and never
// touches memory outside the block and the destination (ASan builds catch
// stray reads; the guard bytes catch stray writes in any build).
TEST(QuickLzSafeDecoder, SurvivesTruncationAndByteChangesOfKitBlocks) {
  const char *names[] = {"len1_A",         "run_a_24",     "pattern_abc_40",
                         "xmltext_216",    "tail_match_80", "matchlen_mix",
                         "hash_collision_reuse", "random_300", "prose_4k",
                         "gb2312_8k"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string block =
        ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    const std::string input = ReadBinaryFile(VectorsDir() + "/" + name + ".in");
    const size_t n = input.size();
    for (size_t cut = 0; cut < block.size(); ++cut)
      ASSERT_EQ(DecodeGuarded(block.substr(0, cut), n), 0u) << "cut " << cut;
    const int deltas[] = {0x01, 0x10, 0x80, 0xFF};
    for (size_t at = 0; at < block.size(); ++at) {
      for (int d : deltas) {
        std::string bad = block;
        bad[at] = static_cast<char>(bad[at] ^ d);
        size_t got = DecodeGuarded(bad, n);
        ASSERT_TRUE(got == 0 || got == n) << "at " << at << " ^" << d;
      }
    }
  }
}

// Offsets of the control words of a compressed block, found by walking its
// tokens (literals 1 byte, matches 2 or 3) without decoding.
std::vector<size_t> ControlWordOffsets(const std::string &block) {
  std::vector<size_t> offsets;
  const size_t header_len = (block[0] & 2) ? 9 : 3;
  const size_t n = qlz_size_decompressed(block.data());
  size_t at = header_len, produced = 0;
  uint32_t cword = 1;
  while (produced < n && at < block.size()) {
    if (cword == 1) {
      offsets.push_back(at);
      cword = static_cast<unsigned char>(block[at]) |
              static_cast<unsigned char>(block[at + 1]) << 8 |
              static_cast<unsigned char>(block[at + 2]) << 16 |
              static_cast<uint32_t>(static_cast<unsigned char>(block[at + 3])) << 24;
      at += 4;
    }
    if (cword & 1) {
      const unsigned code = static_cast<unsigned char>(block[at]) & 0xF;
      produced += code ? code + 2 : static_cast<unsigned char>(block[at + 2]);
      at += code ? 2 : 3;
    } else {
      ++produced;
      ++at;
    }
    cword >>= 1;
  }
  return offsets;
}

// A control word without its marker bit is refused wherever it sits, in the
// middle of a large block as well as near its ends.
TEST(QuickLzSafeDecoder, RefusesEveryControlWordWithoutMarker) {
  for (const char *name : {"xml_search_20k", "prose_4k", "matchlen_mix"}) {
    SCOPED_TRACE(name);
    const std::string block =
        ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    const size_t n = qlz_size_decompressed(block.data());
    std::string out;
    ASSERT_EQ(DecodeGuarded(block, n, &out), n);
    EXPECT_TRUE(out == ReadBinaryFile(VectorsDir() + "/" + name + ".in"));
    const std::vector<size_t> words = ControlWordOffsets(block);
    ASSERT_GT(words.size(), 20u);
    for (size_t at : words) {
      std::string bad = block;
      bad[at + 3] = static_cast<char>(bad[at + 3] & 0x7F);
      ASSERT_EQ(DecodeGuarded(bad, n), 0u) << "control word at " << at;
    }
  }
}

}  // namespace
