// Replays the QuickLZ fuzzers' seed inputs through the fuzzers' own checks,
// so they run as plain regression tests in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/quicklz_fuzz_checks.h"
#include "test_paths.h"

namespace {

std::vector<std::string> SeedFiles(const std::string &fuzzer) {
  std::vector<std::string> files;
  const std::filesystem::path dir =
      std::filesystem::path(orvik_test::SourceDir()) / "fuzz" / "seeds" / fuzzer;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// Runs a fuzzer's check on each of its seeds; none may report a fault.
void ExpectSeedsPass(const std::string &fuzzer,
                     const char *(*check)(const uint8_t *, size_t)) {
  std::vector<std::string> files = SeedFiles(fuzzer);
  ASSERT_FALSE(files.empty());
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::string bytes = orvik_test::ReadBinaryFile(file);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const char *fault = check(data.data(), data.size());
    EXPECT_EQ(fault, nullptr) << fault;
  }
}

TEST(QuickLzFuzzSeeds, DecompressSeedsPassTheChecks) {
  std::vector<std::string> files = SeedFiles("quicklz_decompress_fuzz");
  ASSERT_FALSE(files.empty());
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::string bytes = orvik_test::ReadBinaryFile(file);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const char *fault = qlz_fuzz::CheckDecompress(data.data(), data.size());
    EXPECT_EQ(fault, nullptr) << fault;
    // The seeds are whole kit blocks: they must also decode.
    size_t n = 0;
    ASSERT_EQ(qlz_header_checked(bytes.data(), bytes.size(), nullptr, &n), 1);
    std::vector<char> out(n);
    EXPECT_EQ(qlz_decompress_safe(bytes.data(), bytes.size(), out.data(), n), n);
  }
}

TEST(QuickLzFuzzSeeds, RoundTripSeedsPassTheChecks) {
  ExpectSeedsPass("quicklz_roundtrip_fuzz", qlz_fuzz::CheckRoundTrip);
}

// The stream fuzzer's seeds: the decompress seeds, each behind a few piece
// sizes (see CheckStreamInput).
TEST(QuickLzFuzzSeeds, StreamSeedsPassTheChecks) {
  ExpectSeedsPass("quicklz_stream_fuzz", qlz_fuzz::CheckStreamInput);
}

}  // namespace
