// The stream decoder: blocks fed in pieces decode exactly as the one-shot
// decoder decodes them whole, damaged blocks are refused the same way, and
// nothing past the bytes given so far is read.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "../fuzz/quicklz_fuzz_checks.h"
#include "quicklz.h"
#include "quicklz_inputs.h"
#include "quicklz_stream.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadBinaryFile;
using orvik_test::VectorNames;
using orvik_test::VectorsDir;
using qlz_test::Bytes;

const std::string kBlockRun24 = qlz_test::KitBlockRun24();

// Piece sizes from 1 to max_piece, seeded so that failures reproduce.
std::vector<size_t> RandomPieces(uint64_t seed, size_t count, size_t max_piece) {
  qlz_test::Rng rng(seed);
  std::vector<size_t> pieces;
  for (size_t i = 0; i < count; ++i) pieces.push_back(1 + rng.Below(max_piece));
  return pieces;
}

// Every reference block, fed whole, one byte at a time and in random pieces,
// gives its input back, as the one-shot decoder does. Pieces come from exact
// heap copies, so a sanitizer build sees any read past the bytes given; one
// byte at a time does so for every block up to 8 KiB (the larger ones are fed
// from the block itself, which keeps the test linear).
TEST(QuickLzStream, EveryVectorInAnyPiecesGivesTheOneShotOutput) {
  const std::vector<std::string> names = VectorNames();
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string block = ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    const std::string input = ReadBinaryFile(VectorsDir() + "/" + name + ".in");
    std::string text;
    const char *fault = qlz_fuzz::CheckStream(block.data(), block.size(), {}, true, &text);
    ASSERT_EQ(fault, nullptr) << "whole: " << fault;
    EXPECT_TRUE(text == input);

    text.clear();
    fault = qlz_fuzz::CheckStream(block.data(), block.size(), {1}, block.size() <= 8192, &text);
    ASSERT_EQ(fault, nullptr) << "one byte at a time: " << fault;
    EXPECT_TRUE(text == input);

    // About 40 pieces whatever the block's size, at least 1 to 16 bytes.
    const size_t max_piece = block.size() / 20 > 16 ? block.size() / 20 : 16;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      text.clear();
      fault = qlz_fuzz::CheckStream(block.data(), block.size(), RandomPieces(seed, 64, max_piece),
                                    true, &text);
      ASSERT_EQ(fault, nullptr) << "pieces, seed " << seed << ": " << fault;
      EXPECT_TRUE(text == input) << "seed " << seed;
    }
  }
}

// Every truncation and every single-byte change of real kit blocks, whole and
// in pieces: the stream decoder accepts exactly what the one-shot decoder
// accepts, with the same bytes, and never finishes a truncated block.
TEST(QuickLzStream, DamagedAndTruncatedBlocksAreRefusedAsByTheOneShotDecoder) {
  const char *names[] = {"len1_A",       "len5_hello",  "run_a_24",     "pattern_abc_40",
                         "xmltext_216",  "tail_match_80", "matchlen_mix", "hash_collision_reuse",
                         "random_300",   "prose_4k"};
  const std::vector<size_t> pieces = RandomPieces(7, 16, 40);
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string block = ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    for (size_t cut = 0; cut < block.size(); ++cut) {
      const char *fault = qlz_fuzz::CheckStream(block.data(), cut, pieces, true);
      ASSERT_EQ(fault, nullptr) << "cut " << cut << ": " << fault;
    }
    for (size_t at = 0; at < block.size(); ++at) {
      for (int delta : {0x01, 0x10, 0x80, 0xFF}) {
        std::string bad = block;
        bad[at] = static_cast<char>(bad[at] ^ delta);
        const char *fault = qlz_fuzz::CheckStream(bad.data(), bad.size(), {}, false);
        ASSERT_EQ(fault, nullptr) << "whole, at " << at << " ^" << delta << ": " << fault;
        fault = qlz_fuzz::CheckStream(bad.data(), bad.size(), pieces, false);
        ASSERT_EQ(fault, nullptr) << "pieces, at " << at << " ^" << delta << ": " << fault;
      }
    }
  }
}

TEST(QuickLzStream, ReadsAndChecksTheHeader) {
  const struct {
    const char *what;
    std::string bytes;
    size_t max_output;
    QlzStreamDecoder::Status status;
    size_t total;
    size_t n;
  } cases[] = {
      {"nothing yet", "", 100, QlzStreamDecoder::kNeedMore, 0, 0},
      {"short header, part", Bytes({0x45, 0x11}), 100, QlzStreamDecoder::kNeedMore, 0, 0},
      {"long header, part", Bytes({0x47, 0x21, 0, 0, 0, 0xE8}), 5000,
       QlzStreamDecoder::kNeedMore, 0, 0},
      {"bad flags seen at once", Bytes({0x05}), 100, QlzStreamDecoder::kDamaged, 0, 0},
      {"short compressed", Bytes({0x45, 0x11, 0x18}), 100, QlzStreamDecoder::kDone, 17, 24},
      {"long compressed", Bytes({0x47, 0x21, 0, 0, 0, 0xE8, 0x03, 0, 0}), 1000,
       QlzStreamDecoder::kDone, 33, 1000},
      {"short stored", Bytes({0x44, 0x08, 0x05}), 5, QlzStreamDecoder::kDone, 8, 5},
      {"above the caller's limit", Bytes({0x47, 0x21, 0, 0, 0, 0xE8, 0x03, 0, 0}), 999,
       QlzStreamDecoder::kDamaged, 0, 0},
      {"announces nothing", Bytes({0x45, 0x03, 0x00}), 100, QlzStreamDecoder::kDamaged, 0, 0},
      {"total below the header", Bytes({0x47, 0x08, 0, 0, 0, 1, 0, 0, 0}), 100,
       QlzStreamDecoder::kDamaged, 0, 0},
      {"stored sizes disagree", Bytes({0x44, 0x08, 0x06}), 100, QlzStreamDecoder::kDamaged, 0,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An exact heap copy: nothing past the given bytes may be read.
    std::unique_ptr<char[]> exact(new char[c.bytes.size() + 1]);
    memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    QlzStreamDecoder dec;
    ASSERT_EQ(dec.ReadHeader(exact.get(), c.bytes.size(), c.max_output), c.status);
    if (c.status == QlzStreamDecoder::kDone) {
      EXPECT_EQ(dec.block_size(), c.total);
      EXPECT_EQ(dec.output_size(), c.n);
      EXPECT_EQ(dec.header_size(), (c.bytes[0] & 2) ? 9u : 3u);
    }
  }
}

// A fault shows as soon as the token that has it is complete, long before
// the block's end; later calls keep saying so.
TEST(QuickLzStream, ReportsAFaultOnceItsTokenIsIn) {
  const std::string block = ReadBinaryFile(VectorsDir() + "/xml_search_20k.qlz");
  const size_t header = 9;
  // The first control word without its marker bit.
  std::string bad = block;
  bad[header + 3] = static_cast<char>(bad[header + 3] & 0x7F);
  QlzStreamDecoder dec;
  ASSERT_EQ(dec.ReadHeader(bad.data(), header, 1 << 20), QlzStreamDecoder::kDone);
  std::vector<char> out(dec.output_size());
  dec.Start(out.data());
  EXPECT_EQ(dec.Feed(bad.data(), header + 3), QlzStreamDecoder::kNeedMore);
  EXPECT_EQ(dec.Feed(bad.data(), header + 4), QlzStreamDecoder::kDamaged);
  EXPECT_EQ(dec.Feed(bad.data(), bad.size()), QlzStreamDecoder::kDamaged);

  // A match naming an empty slot: 24 x 'a' with the match token changed.
  std::string run = kBlockRun24;
  run[12] = 0x78;
  QlzStreamDecoder dec2;
  ASSERT_EQ(dec2.ReadHeader(run.data(), 3, 24), QlzStreamDecoder::kDone);
  std::vector<char> out2(24);
  dec2.Start(out2.data());
  EXPECT_EQ(dec2.Feed(run.data(), 12), QlzStreamDecoder::kNeedMore) << "token not complete";
  EXPECT_EQ(dec2.Feed(run.data(), 13), QlzStreamDecoder::kDamaged);
}

// Bytes past the block's end are not part of it; a stored block is copied as
// it arrives.
TEST(QuickLzStream, StoredBlocksAndBytesPastTheEnd) {
  const std::string stored = Bytes({0x44, 0x08, 0x05, 'h', 'e', 'l', 'l', 'o'});
  const std::string more = stored + "trailing";
  QlzStreamDecoder dec;
  ASSERT_EQ(dec.ReadHeader(more.data(), 3, 5), QlzStreamDecoder::kDone);
  std::string out(5, '.');
  dec.Start(&out[0]);
  EXPECT_EQ(dec.Feed(more.data(), 5), QlzStreamDecoder::kNeedMore);
  EXPECT_EQ(out, "he...");
  EXPECT_EQ(dec.Feed(more.data(), more.size()), QlzStreamDecoder::kDone);
  EXPECT_EQ(out, "hello");

  QlzStreamDecoder run;
  const std::string run_more = kBlockRun24 + "xyz";
  ASSERT_EQ(run.ReadHeader(run_more.data(), run_more.size(), 24), QlzStreamDecoder::kDone);
  std::string out24(24, '.');
  run.Start(&out24[0]);
  EXPECT_EQ(run.Feed(run_more.data(), run_more.size()), QlzStreamDecoder::kDone);
  EXPECT_EQ(out24, std::string(24, 'a'));
}

}  // namespace
