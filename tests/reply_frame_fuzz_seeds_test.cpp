// Replays the reply frame fuzzer's seed inputs through the fuzzer's own
// checks, so they run as plain regression tests in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/reply_frame_fuzz_checks.h"
#include "test_paths.h"

namespace {

TEST(ReplyFrameFuzzSeeds, SeedsPassTheChecksAndDecodeAsExpected) {
  const std::filesystem::path dir =
      std::filesystem::path(orvik_test::SourceDir()) / "fuzz" / "seeds" / "reply_frame_fuzz";
  // Seeds that must be refused; every other seed is a whole valid frame.
  const std::map<std::string, std::string> refused = {
      {"length_min_int", "length field 0x80000000 has no magnitude"},
      {"announced_beyond_body", "announced text size beyond what the block can hold"},
      {"announced_at_bound", "block damaged at byte 9: control word without its marker bit"},
  };
  size_t seen = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string bytes = orvik_test::ReadBinaryFile(entry.path().string());
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const char *fault = reply_fuzz::CheckReplyFrame(data.data(), data.size());
    EXPECT_EQ(nullptr, fault) << fault;
    ++seen;

    const char *length_why = "";
    size_t n = 0;
    ReplyStatus status = DecodeReplyLength(data.data(), &n, &length_why);
    std::string why = length_why;
    if (status == ReplyStatus::kOk) {
      const reply_fuzz::Decoded decoded =
          reply_fuzz::DecodePayload(bytes.data() + 4, bytes.size() - 4, 0, false);
      status = decoded.status;
      why = decoded.why;
    }
    const auto it = refused.find(name);
    if (it == refused.end()) {
      EXPECT_EQ(ReplyStatus::kOk, status) << why;
    } else {
      EXPECT_EQ(ReplyStatus::kDamaged, status);
      EXPECT_EQ(it->second, why);
    }
  }
  EXPECT_GE(seen, refused.size() + 1);
}

}  // namespace
