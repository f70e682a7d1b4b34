// The compressor's blocks, byte for byte, against the plain model of the
// level-1 rules in fuzz/quicklz_model.h (which the round-trip fuzzer also
// checks against); and the model against the QuickLZ kit's blocks.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "../fuzz/quicklz_model.h"
#include "gb_text.h"
#include "qlz_blocks.h"
#include "quicklz.h"
#include "quicklz_inputs.h"
#include "test_paths.h"

namespace {

using namespace qlz_test;  // the generated inputs
using qlz_model::ModelCompress;

// Same bytes as the model; on a difference, where it starts.
void ExpectAsModel(const std::string &input) {
  const std::string want = ModelCompress(input);
  const std::string got = orvik_test::CompressToBlock(input);
  if (got == want) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  ADD_FAILURE() << "block differs from the model at byte " << at << " of "
                << want.size() << " (got " << got.size() << " bytes)";
}

// The model itself: it gives the QuickLZ kit's bytes for every reference case.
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
  orvik_test::SeededRng rng(11);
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
  orvik_test::SeededRng rng(12);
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
  orvik_test::SeededRng rng(13);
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
