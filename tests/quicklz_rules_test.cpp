// The compressor's blocks, byte for byte, against a plain model of the
// level-1 rules (docs/quicklz_format.md, "How the compressor chooses
// tokens"): greedy, one table slot per hash, the run case, the ratio test,
// groups of 31 tokens. The model is written for clarity, not speed, so any
// shortcut the real compressor takes must land on the same bytes.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gb_text.h"
#include "quicklz.h"
#include "quicklz_inputs.h"
#include "test_paths.h"

namespace {

using qlz_test::Generate;
using qlz_test::Kind;
using qlz_test::KindName;
using qlz_test::kKinds;
using qlz_test::Rng;

void Put16(std::string &out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32At(std::string &out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

unsigned HashAt(const unsigned char *p) {
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return (v ^ (v >> 12)) & 0xFFF;
}

std::string ModelCompress(const std::string &input) {
  const size_t n = input.size();
  const unsigned char *in = reinterpret_cast<const unsigned char *>(input.data());
  std::string body(4, '\0');  // room for the first control word
  size_t word_at = 0;
  uint32_t word = 0;  // token i of the group is bit i; 1 = match
  unsigned tokens = 0;
  auto close_group = [&] {
    Put32At(body, word_at, word | 0x80000000u);
    word_at = body.size();
    body.append(4, '\0');
    word = 0;
    tokens = 0;
  };

  std::vector<long> slot(4096, -1);
  size_t p = 0;
  size_t last_match_end = 0;
  bool stored = false;
  if (n >= 17) {
    while (p <= n - 17) {
      if (tokens == 31) {
        if (p > n / 2 && body.size() > p - p / 32) {
          stored = true;
          break;
        }
        close_group();
      }
      size_t len = 0;
      unsigned h = 0;
      if (p > 0) {  // position 0 is never entered, so never a source
        h = HashAt(in + p);
        const long old = slot[h];
        slot[h] = static_cast<long>(p);
        if (old >= 0 && memcmp(in + old, in + p, 3) == 0) {
          const size_t back = p - static_cast<size_t>(old);
          bool run = back == 1 && p - last_match_end >= 3 && p >= 4;
          for (size_t k = p - 3; run && k <= p + 3; ++k) run = in[k] == in[p];
          if (back >= 3 || run) {
            size_t cap = n - 4 - p;
            if (cap > 255) cap = 255;
            len = 3;
            while (len < cap && in[old + len] == in[p + len]) ++len;
          }
        }
      }
      if (len != 0) {
        if (len <= 17) {
          Put16(body, (h << 4) | static_cast<uint32_t>(len - 2));
        } else {
          Put16(body, h << 4);
          body += static_cast<char>(len);
        }
        word |= 1u << tokens;
        p += len;
        last_match_end = p;
      } else {
        body += static_cast<char>(in[p]);
        ++p;
      }
      ++tokens;
    }
  }

  std::string block;
  const bool long_header = n >= 216;
  if (stored) {
    body = input;
  } else {
    while (p < n) {
      if (tokens == 31) close_group();
      body += static_cast<char>(in[p++]);
      ++tokens;
    }
    Put32At(body, word_at, word | 0x80000000u);
    if (body.size() < 9) body.resize(9, '\0');
  }
  const size_t total = (long_header ? 9 : 3) + body.size();
  const char flags = static_cast<char>(0x44 | (stored ? 0 : 1) | (long_header ? 2 : 0));
  block += flags;
  if (long_header) {
    block.append(8, '\0');
    Put32At(block, 1, static_cast<uint32_t>(total));
    Put32At(block, 5, static_cast<uint32_t>(n));
  } else {
    block += static_cast<char>(total);
    block += static_cast<char>(n);
  }
  return block + body;
}

std::string Compress(const std::string &input) {
  std::string block(input.size() + QLZ_WORST_CASE_OVERHEAD, '\0');
  qlz_state_compress *state = new qlz_state_compress();
  block.resize(qlz_compress(input.data(), &block[0], input.size(), state));
  delete state;
  return block;
}

// Same bytes as the model; on a difference, where it starts.
void ExpectAsModel(const std::string &input) {
  const std::string want = ModelCompress(input);
  const std::string got = Compress(input);
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  ADD_FAILURE() << "block differs from the model at byte " << at << " of "
                << want.size() << " (got " << got.size() << " bytes)";
}

// The model itself: it gives the real kit's bytes for every reference case.
TEST(QuickLzRules, ModelGivesTheKitsBytes) {
  const std::vector<std::string> names = orvik_test::VectorNames();
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string dir = orvik_test::VectorsDir() + "/" + name;
    const std::string kit = orvik_test::ReadBinaryFile(dir + ".qlz");
    const std::string model = ModelCompress(orvik_test::ReadBinaryFile(dir + ".in"));
    EXPECT_EQ(orvik_test::Hex(model), orvik_test::Hex(kit));
  }
}

TEST(QuickLzRules, GeneratedInputsOfEveryKind) {
  Rng rng(11);
  for (size_t n = 1; n <= 300; ++n) {
    for (Kind kind : kKinds) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << " n=" << n);
      ExpectAsModel(Generate(kind, n, rng));
      if (HasFailure()) return;
    }
  }
  for (int i = 0; i < 600; ++i) {
    const Kind kind = kKinds[i % 6];
    const size_t n = 1 + rng.Below(i < 540 ? 8000 : 300000);
    SCOPED_TRACE(testing::Message() << KindName(kind) << " n=" << n << " i=" << i);
    ExpectAsModel(Generate(kind, n, rng));
    if (HasFailure()) return;
  }
}

// The run case depends on the three tokens before it, which may lie in the
// group before. "zQQ" again makes a 3-byte match, then "QQ" two literals,
// then the run: a source 1 back, refused after match, literal, literal and
// taken after three literals. Random prefixes of every length put these
// tokens at every place in a group.
TEST(QuickLzRules, RunCaseAtEveryPlaceInAGroup) {
  Rng rng(12);
  for (size_t prefix = 0; prefix < 70; ++prefix) {
    for (size_t gap = 0; gap < 4; ++gap) {
      std::string s;
      for (size_t k = 0; k < prefix; ++k) s += static_cast<char>(0x80 | rng.Next());
      s += "zQQ";
      for (size_t k = 0; k < 5 + gap; ++k) s += static_cast<char>(0x80 | rng.Next());
      s += "zQQQQQQQQQQQQQQ";
      for (size_t k = 0; k < 24; ++k) s += static_cast<char>(0x80 | rng.Next());
      SCOPED_TRACE(testing::Message() << "prefix=" << prefix << " gap=" << gap);
      ExpectAsModel(s);
      if (HasFailure()) return;
    }
  }
}

// Matches of every length from 3 to past 255, ending at every distance from
// the end of the block (where the length cap and the literal tail bind).
TEST(QuickLzRules, MatchLengthsAndTheBlockEnd) {
  Rng rng(13);
  std::string unit;
  for (int k = 0; k < 300; ++k) unit += static_cast<char>(rng.Next());
  for (size_t len = 3; len <= 260; len += (len < 24 ? 1 : 29)) {
    for (size_t tail = 0; tail < 24; ++tail) {
      std::string s = unit;
      s += static_cast<char>(0x55);
      s += unit.substr(0, len);
      s += static_cast<char>(0xAA);
      s += unit.substr(100, tail);
      SCOPED_TRACE(testing::Message() << "len=" << len << " tail=" << tail);
      ExpectAsModel(s);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
