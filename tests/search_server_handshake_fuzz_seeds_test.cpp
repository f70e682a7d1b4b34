// Replays the handshake fuzzer's seed inputs through the fuzzer's own checks,
// so they run as plain regression tests in every build; and checks that each
// seed still ends the way it was written for: real ClientHellos (TLS 1.3, TLS
// 1.2 in two pieces, with client certificates required) get the server's
// answer and wait for the client's next flight, a truncated one waits for
// the rest, and what is not TLS fails the handshake.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/search_server_handshake_fuzz_checks.h"
#include "test_paths.h"

namespace {

using search_fuzz::HandshakeEnd;

struct SeedCase {
  const char *name;
  HandshakeEnd end;
};

const SeedCase kSeeds[] = {
    {"tls13_hello", HandshakeEnd::kWantsMore},
    {"tls12_hello_in_two", HandshakeEnd::kWantsMore},
    {"tls13_hello_client_ca", HandshakeEnd::kWantsMore},
    {"truncated_hello", HandshakeEnd::kWantsMore},
    {"plain_request", HandshakeEnd::kFailed},
    {"http_get", HandshakeEnd::kFailed},
    {"random_bytes", HandshakeEnd::kFailed},
    {"bad_legacy_version", HandshakeEnd::kFailed},  // its alert carries that version
};

std::string SeedDir() {
  return (std::filesystem::path(orvik_test::SourceDir()) / "fuzz" / "seeds" /
          "search_server_handshake_fuzz").string();
}

TEST(SearchServerHandshakeFuzzSeeds, EverySeedIsDescribed) {
  std::set<std::string> described;
  for (const SeedCase &c : kSeeds) described.insert(c.name);
  std::set<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(SeedDir()))
    found.insert(entry.path().filename().string());
  EXPECT_EQ(described, found);
}

TEST(SearchServerHandshakeFuzzSeeds, SeedsPassTheChecksAndEndAsWritten) {
  for (const SeedCase &c : kSeeds) {
    SCOPED_TRACE(c.name);
    const std::string bytes = orvik_test::ReadBinaryFile(SeedDir() + "/" + c.name);
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    HandshakeEnd end = HandshakeEnd::kDone;
    const char *fault = search_fuzz::CheckHandshake(data.data(), data.size(), &end);
    EXPECT_EQ(nullptr, fault) << fault;
    EXPECT_EQ(static_cast<int>(c.end), static_cast<int>(end));
  }
}

// The checks can fail: bytes that are not TLS records are told apart.
TEST(SearchServerHandshakeFuzzSeeds, RecordCheckRefusesOtherBytes) {
  EXPECT_TRUE(search_fuzz::AllRecords(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)));
  EXPECT_FALSE(search_fuzz::AllRecords(std::string("\x15\x03\x03\x00\x02\x02", 6)));
  EXPECT_FALSE(search_fuzz::AllRecords(std::string("\x00\x00\x00\x0f", 4)));
  EXPECT_FALSE(search_fuzz::AllRecords("HTTP/1.1 400"));
  EXPECT_FALSE(search_fuzz::AllRecords(std::string("\x17\x03\x03\xff\xff", 5) +
                                       std::string(65535, 'x')));
}

}  // namespace
