// Round trip over many generated inputs: compress, then decode with both
// decoders; the result must be the input, and the block must be well formed.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "quicklz.h"
#include "quicklz_inputs.h"

namespace {

using namespace qlz_test;  // the generated inputs

// Compresses input and checks everything a block of it must satisfy.
void CheckRoundTrip(const std::string &input) {
  const size_t n = input.size();
  std::vector<char> block(n + QLZ_WORST_CASE_OVERHEAD);
  qlz_state_compress *cstate = new qlz_state_compress();
  const size_t size = qlz_compress(input.data(), block.data(), n, cstate);
  delete cstate;
  ASSERT_GT(size, 0u);
  ASSERT_LE(size, n + QLZ_WORST_CASE_OVERHEAD);
  block.resize(size);  // the decoders must not need more than the block

  const unsigned char flags = static_cast<unsigned char>(block[0]);
  EXPECT_EQ(flags & 0xFC, 0x44);
  EXPECT_EQ((flags & 2) != 0, n >= 216) << "header length depends on n only";
  if ((flags & 1) == 0) {
    EXPECT_EQ(size, n + ((flags & 2) ? 9 : 3)) << "stored block size";
  }
  size_t total = 0, announced = 0;
  ASSERT_EQ(qlz_header_checked(block.data(), size, &total, &announced), 1);
  EXPECT_EQ(total, size);
  EXPECT_EQ(announced, n);

  std::string safe(n, '\0');
  ASSERT_EQ(qlz_decompress_safe(block.data(), size, &safe[0], n), n);
  ASSERT_TRUE(safe == input) << "safe decoder differs";
  // One byte too little room is refused up front.
  EXPECT_EQ(qlz_decompress_safe(block.data(), size, &safe[0], n - 1), 0u);

  std::string plain(n, '\0');
  qlz_state_decompress *dstate = new qlz_state_decompress();
  ASSERT_EQ(qlz_decompress(block.data(), &plain[0], dstate), n);
  delete dstate;
  ASSERT_TRUE(plain == input) << "kit-compatible decoder differs";
}

TEST(QuickLzRoundTrip, EverySizeUpTo600) {
  orvik_test::SeededRng rng(1);
  for (size_t n = 1; n <= 600; ++n) {
    for (Kind kind : kKinds) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << " n=" << n);
      CheckRoundTrip(Generate(kind, n, rng));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(QuickLzRoundTrip, ManyInputsUpToSeveralThousandBytes) {
  orvik_test::SeededRng rng(2);
  for (int i = 0; i < 1500; ++i) {
    const Kind kind = kKinds[i % 6];
    const size_t n = 1 + rng.Below(6000);
    SCOPED_TRACE(testing::Message() << KindName(kind) << " n=" << n << " i=" << i);
    CheckRoundTrip(Generate(kind, n, rng));
    if (HasFatalFailure()) return;
  }
}

TEST(QuickLzRoundTrip, LargeInputs) {
  orvik_test::SeededRng rng(3);
  for (Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    CheckRoundTrip(Generate(kind, 3u << 20, rng));
    if (HasFatalFailure()) return;
  }
  // Long runs: the match length cap of 255 is hit over and over.
  CheckRoundTrip(std::string(1u << 20, '\0'));
}

// Sizes around the edges the block layout depends on: the 16/17 byte main
// phase limit, the 215/216 header switch, group boundaries of 31 tokens.
TEST(QuickLzRoundTrip, SizesAtLayoutEdges) {
  orvik_test::SeededRng rng(4);
  const size_t sizes[] = {1, 2, 3, 4, 5, 16, 17, 18, 31, 32, 33, 47, 48, 61,
                          62, 63, 64, 215, 216, 217, 255, 256, 65535, 65536};
  for (size_t n : sizes) {
    for (Kind kind : kKinds) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << " n=" << n);
      CheckRoundTrip(Generate(kind, n, rng));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
