// Replays the search request fuzzer's seed inputs through the fuzzer's own
// checks, so they run as plain regression tests in every build; and checks
// that each seed still reaches the path it was written for.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/search_request_fuzz_checks.h"
#include "test_paths.h"

namespace {

using search_server::RequestReader;

struct SeedCase {
  const char *name;
  RequestReader::State state;  // the reader's verdict on the whole seed
  bool has_query;              // whether its text carries a query
  const char *query;           // that query, when it is short enough to write
  bool too_many;               // more tokens than a query may have
};

const SeedCase kSeeds[] = {
    {"bare_query_quotes", RequestReader::State::kDone, true, "a\" OR b* NEAR(c) \"", false},
    {"command_reload", RequestReader::State::kDone, true, "[CMD] RELOAD ", false},
    {"envelope_beijing", RequestReader::State::kDone, true,
     "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\xAD\xA6 tea\xE2\x82\xAC \xE2\x84\xA2 caf\xC3\xA9",
     false},
    {"envelope_gb", RequestReader::State::kDone, true, "\xCB\xB5 \xB1\xB1\xBE\xA9", false},
    {"envelope_tea", RequestReader::State::kDone, true, "green tea", false},
    {"length_negative", RequestReader::State::kBad, false, nullptr, false},
    {"many_terms", RequestReader::State::kDone, true, nullptr, true},
    {"no_cmd", RequestReader::State::kDone, false, nullptr, false},
    {"text_length_disagrees", RequestReader::State::kBad, false, nullptr, false},
};

std::string SeedDir() {
  return (std::filesystem::path(orvik_test::SourceDir()) / "fuzz" / "seeds" /
          "search_request_fuzz").string();
}

// Every seed file is in the table (a new seed gets its expectations).
TEST(SearchRequestFuzzSeeds, EverySeedIsDescribed) {
  std::set<std::string> described;
  for (const SeedCase &c : kSeeds) described.insert(c.name);
  std::set<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(SeedDir()))
    found.insert(entry.path().filename().string());
  EXPECT_EQ(described, found);
}

TEST(SearchRequestFuzzSeeds, SeedsPassTheChecksAndTakeTheirPaths) {
  for (const SeedCase &c : kSeeds) {
    SCOPED_TRACE(c.name);
    const std::string bytes = orvik_test::ReadBinaryFile(SeedDir() + "/" + c.name);
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const char *fault = search_fuzz::CheckSearchRequest(data.data(), data.size());
    EXPECT_EQ(nullptr, fault) << fault;

    RequestReader reader(search_fuzz::kMaxBody);
    ASSERT_EQ(c.state, reader.Feed(bytes.data(), bytes.size())) << reader.error();
    if (c.state != RequestReader::State::kDone) {
      EXPECT_FALSE(reader.error().empty());
      continue;
    }
    std::string query;
    ASSERT_EQ(c.has_query, search_server::ExtractQuery(reader.request().sText, query));
    if (!c.has_query) continue;
    if (c.query != nullptr) {
      EXPECT_EQ(c.query, query);
    }
    const search_server::QueryTerms terms =
        search_server::SplitQuery(search_server::ToUtf8(query), search_server::kMaxQueryTokens);
    EXPECT_EQ(c.too_many, terms.bTooMany);
  }
}

}  // namespace
