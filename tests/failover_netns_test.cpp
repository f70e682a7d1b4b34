// Names that do not resolve, in a server list and alone. Run by
// support/in_private_netns.sh, in a network namespace with only the loopback
// interface, so that the look-ups cannot leave the machine; elsewhere the
// tests skip themselves.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "OrvikAgentAPI.h"
#include "ServerHealth.h"
#include "private_netns.h"
#include "qlz_blocks.h"
#include "scripted_server.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;

class UnresolvedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *inside = getenv("ORVIK_PRIVATE_NETNS");
    if (inside == nullptr || strcmp(inside, "1") != 0)
      GTEST_SKIP() << "only in a network namespace of its own (in_private_netns.sh)";
    // And only where the loopback interface is the only one, so that no
    // look-up can leave the machine whatever set the variable.
    ASSERT_TRUE(orvik_test::OnlyLoopback()) << "ORVIK_PRIVATE_NETNS is set outside a private network namespace";
    CServerHealth::Instance().Forget();
  }
  void TearDown() override { CServerHealth::Instance().Forget(); }

  int Query(const std::string &hosts, std::string *error) {
    char *reply = nullptr;
    const int code = orvik_query(hosts.c_str(), 9, "q", 0, 30, 5000, &reply, nullptr);
    orvik_free(reply);
    *error = orvik_last_error();
    return code;
  }
};

TEST_F(UnresolvedNames, AreSkippedForAServerThatAnswers) {
  ScriptedServer good(ScriptedReply::Frame(orvik_test::CompressToBlock("found")));
  const std::string goodName = "127.0.0.1:" + std::to_string(good.port());
  CServerHealth::Instance().Failed(goodName);  // tried last
  std::string error;
  ASSERT_EQ(ORVIK_OK, Query("no-such-host.invalid," + goodName, &error)) << error;
  EXPECT_EQ(1u, good.Requests().size());
  EXPECT_TRUE(CServerHealth::Instance().IsBackedOff("no-such-host.invalid:9"));
}

TEST_F(UnresolvedNames, AreEachNamedWhenNoneResolves) {
  std::string error;
  EXPECT_EQ(ORVIK_E_RESOLVE, Query("no-such-host.invalid", &error));
  EXPECT_EQ(0u, error.find("query to no-such-host.invalid:9 failed at resolve: ")) << error;
  EXPECT_EQ(ORVIK_E_RESOLVE, Query("first.invalid,second.invalid:7", &error));
  const size_t split = error.find("; ");
  ASSERT_NE(std::string::npos, split) << error;
  const std::string a = error.substr(0, split), b = error.substr(split + 2);
  const bool firstFirst = a.find("first.invalid:9") != std::string::npos;
  EXPECT_EQ(0u, (firstFirst ? a : b).find("query to first.invalid:9 failed at resolve: ")) << error;
  EXPECT_EQ(0u, (firstFirst ? b : a).find("query to second.invalid:7 failed at resolve: ")) << error;
}

}  // namespace
