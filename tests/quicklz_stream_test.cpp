// The stream decoder: blocks fed in pieces, into a buffer that grows as it
// fills, decode exactly as the one-shot decoder decodes them whole; damaged
// blocks are refused the same way, each with its reason and place; nothing
// past the bytes given so far is read and nothing at or past the capacity is
// written.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "../fuzz/quicklz_fuzz_checks.h"
#include "quicklz.h"
#include "qlz_blocks.h"
#include "quicklz_inputs.h"
#include "quicklz_stream.h"
#include "sanitizer_build.h"
#include "test_paths.h"

#if defined(ORVIK_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using orvik_test::ReadBinaryFile;
using orvik_test::VectorNames;
using orvik_test::VectorsDir;
using qlz_test::Bytes;

const std::string kBlockRun24 = qlz_test::KitBlockRun24();

// Piece sizes from 1 to max_piece, seeded so that failures reproduce.
std::vector<size_t> RandomPieces(uint64_t seed, size_t count, size_t max_piece) {
  orvik_test::SeededRng rng(seed);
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

    // The same pieces into room that starts at one byte and doubles.
    text.clear();
    fault = qlz_fuzz::CheckStream(block.data(), block.size(), RandomPieces(5, 64, max_piece), true,
                                  &text, /*growing=*/true);
    ASSERT_EQ(fault, nullptr) << "pieces into growing room: " << fault;
    EXPECT_TRUE(text == input);
  }
}

// Every truncation and every single-byte change of the QuickLZ kit's blocks, whole and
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
        fault = qlz_fuzz::CheckStream(bad.data(), bad.size(), pieces, false, nullptr, true);
        ASSERT_EQ(fault, nullptr) << "growing room, at " << at << " ^" << delta << ": " << fault;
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
    const char *fault;  // with kDamaged
    size_t fault_offset;
  } cases[] = {
      {"nothing yet", "", 100, QlzStreamDecoder::kNeedMore, 0, 0, nullptr, 0},
      {"short header, part", Bytes({0x45, 0x11}), 100, QlzStreamDecoder::kNeedMore, 0, 0,
       nullptr, 0},
      {"long header, part", Bytes({0x47, 0x21, 0, 0, 0, 0xE8}), 5000,
       QlzStreamDecoder::kNeedMore, 0, 0, nullptr, 0},
      {"bad flags seen at once", Bytes({0x05}), 100, QlzStreamDecoder::kDamaged, 0, 0,
       "header flags are not level 1", 0},
      {"streaming-buffer bits", Bytes({0x55, 0x11, 0x18}), 100, QlzStreamDecoder::kDamaged, 0,
       0, "header flags are not level 1", 0},
      {"short compressed", Bytes({0x45, 0x11, 0x18}), 100, QlzStreamDecoder::kDone, 17, 24,
       nullptr, 0},
      {"long compressed", Bytes({0x47, 0x21, 0, 0, 0, 0xE8, 0x03, 0, 0}), 1000,
       QlzStreamDecoder::kDone, 33, 1000, nullptr, 0},
      {"short stored", Bytes({0x44, 0x08, 0x05}), 5, QlzStreamDecoder::kDone, 8, 5, nullptr, 0},
      {"above the caller's limit, long", Bytes({0x47, 0x21, 0, 0, 0, 0xE8, 0x03, 0, 0}), 999,
       QlzStreamDecoder::kDamaged, 0, 0, "announced size above the limit", 5},
      {"above the caller's limit, short", Bytes({0x45, 0x11, 0x18}), 23,
       QlzStreamDecoder::kDamaged, 0, 0, "announced size above the limit", 2},
      {"announces nothing", Bytes({0x45, 0x03, 0x00}), 100, QlzStreamDecoder::kDamaged, 0, 0,
       "announced size is 0", 2},
      {"total below the header", Bytes({0x47, 0x08, 0, 0, 0, 1, 0, 0, 0}), 100,
       QlzStreamDecoder::kDamaged, 0, 0, "announced block size is below the header's", 1},
      {"stored sizes disagree", Bytes({0x44, 0x08, 0x06}), 100, QlzStreamDecoder::kDamaged, 0,
       0, "stored block's sizes disagree", 1},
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
    if (c.status == QlzStreamDecoder::kDamaged) {
      ASSERT_NE(dec.fault(), nullptr);
      EXPECT_STREQ(dec.fault(), c.fault);
      EXPECT_EQ(dec.fault_offset(), c.fault_offset);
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
  dec.Start(out.data(), out.size());
  EXPECT_EQ(dec.Feed(bad.data(), header + 3), QlzStreamDecoder::kNeedMore);
  EXPECT_EQ(dec.Feed(bad.data(), header + 4), QlzStreamDecoder::kDamaged);
  EXPECT_EQ(dec.Feed(bad.data(), bad.size()), QlzStreamDecoder::kDamaged);
  EXPECT_STREQ(dec.fault(), "control word without its marker bit");
  EXPECT_EQ(dec.fault_offset(), header);

  // A match naming an empty slot: 24 x 'a' with the match token changed.
  std::string run = kBlockRun24;
  run[12] = 0x78;
  QlzStreamDecoder dec2;
  ASSERT_EQ(dec2.ReadHeader(run.data(), 3, 24), QlzStreamDecoder::kDone);
  std::vector<char> out2(24);
  dec2.Start(out2.data(), out2.size());
  EXPECT_EQ(dec2.Feed(run.data(), 12), QlzStreamDecoder::kNeedMore) << "token not complete";
  EXPECT_EQ(dec2.Feed(run.data(), 13), QlzStreamDecoder::kDamaged);
  EXPECT_STREQ(dec2.fault(), "match source is not an earlier token");
  EXPECT_EQ(dec2.fault_offset(), 11u);
}

// Bytes past the block's end are not part of it; a stored block is copied as
// it arrives.
TEST(QuickLzStream, StoredBlocksAndBytesPastTheEnd) {
  const std::string stored = Bytes({0x44, 0x08, 0x05, 'h', 'e', 'l', 'l', 'o'});
  const std::string more = stored + "trailing";
  QlzStreamDecoder dec;
  ASSERT_EQ(dec.ReadHeader(more.data(), 3, 5), QlzStreamDecoder::kDone);
  std::string out(5, '.');
  dec.Start(&out[0], out.size());
  EXPECT_EQ(dec.Feed(more.data(), 5), QlzStreamDecoder::kNeedMore);
  EXPECT_EQ(out, "he...");
  EXPECT_EQ(dec.Feed(more.data(), more.size()), QlzStreamDecoder::kDone);
  EXPECT_EQ(out, "hello");

  QlzStreamDecoder run;
  const std::string run_more = kBlockRun24 + "xyz";
  ASSERT_EQ(run.ReadHeader(run_more.data(), run_more.size(), 24), QlzStreamDecoder::kDone);
  std::string out24(24, '.');
  run.Start(&out24[0], out24.size());
  EXPECT_EQ(run.Feed(run_more.data(), run_more.size()), QlzStreamDecoder::kDone);
  EXPECT_EQ(out24, std::string(24, 'a'));
}

// ---- Blocks made by hand: "abcd", a match of "abc", "wxyz" ----

std::string Le16(unsigned v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The slot of three bytes.
unsigned SlotOf(const char *three) {
  const uint32_t v = static_cast<unsigned char>(three[0]) |
                     static_cast<unsigned char>(three[1]) << 8 |
                     static_cast<unsigned char>(three[2]) << 16;
  return (v ^ (v >> 12)) & 0xFFF;
}

// A compressed block with a short header, announcing n bytes.
std::string ShortBlock(size_t n, const std::string &body) {
  return Bytes({0x45, int(3 + body.size()), int(n)}) + body;
}

// The control word of "abcd", one match, "wxyz": the fifth token is a match.
const std::string kWord = Le32(0x80000010u);
const std::string kMatchAbc = Le16(SlotOf("abc") << 4 | 1);  // length 3
// "abcdabcwxyz": the match takes its source from position 0.
const std::string kGoodBlock = ShortBlock(11, kWord + "abcd" + kMatchAbc + "wxyz");

TEST(QuickLzStream, HandMadeBlockDecodes) {
  char out[11];
  ASSERT_EQ(qlz_decompress_safe(kGoodBlock.data(), kGoodBlock.size(), out, sizeof out), 11u);
  EXPECT_EQ(std::string(out, 11), "abcdabcwxyz");
}

// Each check that refuses a body names itself and the offset in the block of
// the control word, token or byte where it failed; given whole or a byte at a
// time, the reason and the place are the same, and the one-shot decoder
// refuses the block too.
TEST(QuickLzStream, EachFaultSaysWhyAndWhere) {
  const std::string abcd = kWord + "abcd";  // the match token starts at offset 11
  const struct {
    const char *what;
    std::string block;
    const char *fault;
    size_t offset;
  } cases[] = {
      {"no marker", ShortBlock(11, Le32(0x10) + "abcd" + kMatchAbc + "wxyz"),
       "control word without its marker bit", 3},
      {"cut in the word", ShortBlock(11, kWord.substr(0, 3)), "body ends inside a control word",
       3},
      {"cut in a short token", ShortBlock(11, abcd + kMatchAbc.substr(0, 1)),
       "body ends inside a token", 11},
      {"cut in a long token", ShortBlock(11, abcd + Le16(SlotOf("abc") << 4)),
       "body ends inside a token", 11},
      {"text short", ShortBlock(11, abcd + kMatchAbc + "wx"),
       "body ends before the text is complete", 15},
      {"length 2", ShortBlock(11, abcd + Le16(SlotOf("abc") << 4) + Bytes({2}) + "wxyz"),
       "match shorter than 3 bytes", 11},
      {"empty slot", ShortBlock(11, abcd + Le16(SlotOf("zzz") << 4 | 1) + "wxyz"),
       "match source is not an earlier token", 11},
      {"past the end", ShortBlock(11, abcd + Le16(SlotOf("abc") << 4) + Bytes({200}) + "wxyz"),
       "match runs past the end of the text", 11},
      {"into the last four", ShortBlock(11, abcd + Le16(SlotOf("abc") << 4 | 2) + "wxyz"),
       "match ends within 4 bytes of the end", 11},
      {"a byte after", ShortBlock(11, kWord + "abcd" + kMatchAbc + "wxyz!"),
       "bytes after the last token", 17},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char out[11];
    EXPECT_EQ(qlz_decompress_safe(c.block.data(), c.block.size(), out, sizeof out), 0u);
    for (size_t piece : {c.block.size(), size_t{1}}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      QlzStreamDecoder dec;
      ASSERT_EQ(dec.ReadHeader(c.block.data(), c.block.size(), 11), QlzStreamDecoder::kDone);
      dec.Start(out, sizeof out);
      QlzStreamDecoder::Status status = QlzStreamDecoder::kNeedMore;
      for (size_t k = piece; status == QlzStreamDecoder::kNeedMore && k < c.block.size() + piece;
           k += piece)
        status = dec.Feed(c.block.data(), std::min(k, c.block.size()));
      ASSERT_EQ(status, QlzStreamDecoder::kDamaged);
      EXPECT_STREQ(dec.fault(), c.fault);
      EXPECT_EQ(dec.fault_offset(), c.offset);
    }
  }
}

// With too little room the decoder stops before the token that does not fit,
// having written every token before it, and goes on from there once the
// buffer is larger.
TEST(QuickLzStream, StopsBeforeATokenThatDoesNotFit) {
  QlzStreamDecoder dec;
  ASSERT_EQ(dec.ReadHeader(kGoodBlock.data(), kGoodBlock.size(), 11), QlzStreamDecoder::kDone);
  std::string out(11, '.');
  const struct {
    size_t capacity;
    QlzStreamDecoder::Status status;
    size_t produced;
  } steps[] = {
      {2, QlzStreamDecoder::kNeedRoom, 2},  // literals up to the capacity
      {5, QlzStreamDecoder::kNeedRoom, 4},  // the 3-byte match needs 7
      {6, QlzStreamDecoder::kNeedRoom, 4},
      {8, QlzStreamDecoder::kNeedRoom, 8},  // the match, then one literal
      {11, QlzStreamDecoder::kDone, 11},
  };
  dec.Start(&out[0], steps[0].capacity);
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << "capacity " << step.capacity);
    if (step.capacity != steps[0].capacity) dec.Grow(&out[0], step.capacity);
    EXPECT_EQ(dec.Feed(kGoodBlock.data(), kGoodBlock.size()), step.status);
    EXPECT_EQ(dec.produced(), step.produced);
    EXPECT_EQ(out.substr(step.produced), std::string(11 - step.produced, '.'))
        << "nothing written past the tokens decoded";
  }
  EXPECT_EQ(out, "abcdabcwxyz");
}

// ---- Growing buffers ----

enum class Growth {
  kDoubling,  // each time to a fresh heap buffer of exactly the new capacity
  kByOne,     // one byte at a time, in place; bytes past the capacity poisoned
};

// Decodes block with the stream decoder into a text buffer that starts with
// `first` bytes and grows whenever Feed asks for room, the block given in
// pieces of `piece` bytes (0: whole). Under ASan any write at or past the
// capacity stops the test. On kDone, *text holds the output.
void DecodeGrowing(const std::string &block, size_t first, Growth growth, size_t piece,
                   std::string *text) {
  QlzStreamDecoder dec;
  ASSERT_EQ(dec.ReadHeader(block.data(), block.size(), size_t{1} << 30),
            QlzStreamDecoder::kDone);
  const size_t n = dec.output_size();
  size_t capacity = first < n ? first : n;
  std::unique_ptr<char[]> buffer(new char[growth == Growth::kByOne ? n : capacity]);
  POISON(buffer.get() + capacity, (growth == Growth::kByOne ? n : capacity) - capacity);
  dec.Start(buffer.get(), capacity);
  size_t given = piece == 0 || piece > block.size() ? block.size() : piece;
  QlzStreamDecoder::Status status;
  for (;;) {
    status = dec.Feed(block.data(), given);
    ASSERT_LE(dec.produced(), capacity);
    if (status == QlzStreamDecoder::kNeedMore && given < block.size()) {
      given = block.size() - given > piece ? given + piece : block.size();
      continue;
    }
    if (status != QlzStreamDecoder::kNeedRoom) break;
    ASSERT_LT(capacity, n) << "asks for room with room for the whole text";
    if (growth == Growth::kByOne) {
      UNPOISON(buffer.get() + capacity, 1);
      dec.Grow(buffer.get(), ++capacity);
    } else {
      // Only the bytes produced move; the rest of the new buffer is noise.
      const size_t larger = 2 * capacity < n ? 2 * capacity : n;
      std::unique_ptr<char[]> moved(new char[larger]);
      memset(moved.get(), 0xA5, larger);
      memcpy(moved.get(), buffer.get(), dec.produced());
      buffer = std::move(moved);
      capacity = larger;
      dec.Grow(buffer.get(), capacity);
    }
  }
  UNPOISON(buffer.get(), n);
  ASSERT_EQ(status, QlzStreamDecoder::kDone) << (dec.fault() ? dec.fault() : "");
  ASSERT_EQ(dec.produced(), n);
  text->assign(buffer.get(), n);
}

// What qlz_decompress_safe() gives for the block.
std::string OneShot(const std::string &block) {
  std::string text(qlz_size_decompressed(block.data()), '\0');
  EXPECT_EQ(qlz_decompress_safe(block.data(), block.size(), &text[0], text.size()), text.size());
  return text;
}

const struct {
  const char *what;
  size_t first;
  Growth growth;
  size_t piece;
} kGrowths[] = {
    {"doubling from 1", 1, Growth::kDoubling, 0},
    {"doubling from 100, pieces of 37", 100, Growth::kDoubling, 37},
    {"by one from 1", 1, Growth::kByOne, 0},
    {"by one from 1, pieces of 1000", 1, Growth::kByOne, 1000},
};

TEST(QuickLzStream, EveryVectorIntoAGrowingBufferGivesTheOneShotOutput) {
  const std::vector<std::string> names = VectorNames();
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string block = ReadBinaryFile(VectorsDir() + "/" + name + ".qlz");
    const std::string expected = OneShot(block);
    for (const auto &g : kGrowths) {
      SCOPED_TRACE(g.what);
      std::string text;
      DecodeGrowing(block, g.first, g.growth, g.piece, &text);
      EXPECT_TRUE(text == expected);
    }
  }
}

TEST(QuickLzStream, GeneratedInputsIntoAGrowingBufferGiveTheOneShotOutput) {
  orvik_test::SeededRng rng(26);
  for (size_t n : {size_t{1}, size_t{5}, size_t{17}, size_t{200}, size_t{4000}, size_t{70000}}) {
    for (qlz_test::Kind kind : qlz_test::kKinds) {
      SCOPED_TRACE(testing::Message() << qlz_test::KindName(kind) << " n=" << n);
      const std::string input = qlz_test::Generate(kind, n, rng);
      const std::string block = orvik_test::CompressToBlock(input);
      ASSERT_EQ(OneShot(block), input);
      for (const auto &g : kGrowths) {
        SCOPED_TRACE(g.what);
        std::string text;
        DecodeGrowing(block, g.first, g.growth, g.piece, &text);
        EXPECT_TRUE(text == input);
      }
    }
  }
}

}  // namespace
