// search_agent's request texts: the envelope rule, the command words and the
// joined command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AgentConsole.h"

namespace {

// Text is wrapped in <index><no>…</no><cmd>…</cmd></index> unless it already contains lowercase
// "<index>" anywhere. "<INDEX>" and the unclosed "<index" are wrapped like any other text. An
// empty index number still gives an empty <no></no>.
TEST(AgentRequest, EnvelopeRule) {
  struct {
    const char *sText;
    const char *sIndexNo;
    const char *sRequest;
  } cases[] = {
      {"hello", "1", "<index><no>1</no><cmd>hello</cmd></index>"},
      {"", "1", "<index><no>1</no><cmd></cmd></index>"},
      {"[CMD] RELOAD ", "12", "<index><no>12</no><cmd>[CMD] RELOAD </cmd></index>"},
      {"x<index>y", "1", "x<index>y"},  // already wrapped: unchanged
      {"<index><no>2</no><cmd>q</cmd></index>", "1",
       "<index><no>2</no><cmd>q</cmd></index>"},
      {"<INDEX>", "1", "<index><no>1</no><cmd><INDEX></cmd></index>"},  // case counts
      {"<index", "", "<index><no></no><cmd><index</cmd></index>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BuildRequest(c.sText, c.sIndexNo), c.sRequest) << c.sText;
}

// 5000 characters show that no length limit cuts the command text.
TEST(AgentRequest, LongTextIsSentWhole) {
  const std::string sLong(5000, 'w');
  EXPECT_EQ(BuildRequest(sLong, "1"),
            "<index><no>1</no><cmd>" + sLong + "</cmd></index>");
}

// A word is a command when it begins with a known command word, with case ignored. The length
// compared differs per word: "QUI" and "RELOA" fail while "Quitting" and "Reloading" pass, "ve"
// fails but "VER" passes, and "where-" is too short while "where-d" passes. A leading blank,
// "[CMD]" itself and nullptr are not commands.
TEST(AgentCommandWords, PrefixOfTheComparedLength) {
  struct {
    const char *sArg;
    bool bCommand;
  } cases[] = {
      {"QUIT", true},       {"quit", true},       {"Quitting", true},
      {"QUI", false},       {"RESET", true},      {"reset", true},
      {"RELOAD", true},     {"reload", true},     {"Reloading", true},
      {"RELOA", false},     {"VER", true},        {"VERSION", true},
      {"ve", false},        {"MERGE", true},      {"Backup", true},
      {"BACKUP", true},     {"Index", true},      {"indexes", true},
      {"Restore", true},    {"restor", false},    {"del", true},
      {"delete", true},     {"where-d", true},    {"where-del", true},
      {"where-u", true},    {"where-update", true}, {"where-", false},
      {"blackli", true},    {"blacklist", true},  {"blackl", false},
      {"expan", true},      {"expand", true},     {"exp", false},
      {"hello", false},     {"", false},          {"[CMD]", false},
      {" VER", false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsCommandWord(c.sArg), c.bCommand) << c.sArg;
  EXPECT_FALSE(IsCommandWord(nullptr));
}

// Puts a program name in front so the vector looks like argv; the expected texts never contain
// "search_agent", so the first element is skipped.
std::string Joined(std::vector<const char *> args) {
  args.insert(args.begin(), "search_agent");
  return BuildCommandText(static_cast<int>(args.size()), args.data());
}

// Each argument is followed by one blank. "[CMD] " goes in front only when the first argument is a
// command word; an empty lone argument gives a single blank.
TEST(AgentCommandLine, JoinsEveryArgumentWithATrailingBlank) {
  EXPECT_EQ(Joined({"RELOAD"}), "[CMD] RELOAD ");
  EXPECT_EQ(Joined({"reload"}), "[CMD] reload ");
  EXPECT_EQ(Joined({"Reloading"}), "[CMD] Reloading ");
  EXPECT_EQ(Joined({"hello", "world"}), "hello world ");
  EXPECT_EQ(Joined({"del", "42", "x"}), "[CMD] del 42 x ");
  EXPECT_EQ(Joined({"hello", "VER"}), "hello VER ");  // only the first counts
  EXPECT_EQ(Joined({""}), " ");
}

// A joined text that already holds "<index>" is sent unwrapped. So is a command text whose
// "<index>" comes later, because it contains the marker too.
TEST(AgentCommandLine, WrappedArgumentsAreSentAsJoined) {
  const std::string sText = Joined({"<index><no>5</no><cmd>tea</cmd></index>"});
  EXPECT_EQ(sText, "<index><no>5</no><cmd>tea</cmd></index> ");
  EXPECT_EQ(BuildRequest(sText, "1"), sText);
  const std::string sCmd = Joined({"VER", "<index>"});
  EXPECT_EQ(BuildRequest(sCmd, "1"), "[CMD] VER <index> ");
}

// 400 arguments of 8 letters plus one blank each make 400 × 9 = 3600 characters. The last 9 must
// be the final argument with its blank, so nothing is dropped.
TEST(AgentCommandLine, LongArgumentListIsKeptWhole) {
  std::vector<const char *> args(400, "abcdefgh");
  const std::string sText = Joined(args);
  EXPECT_EQ(sText.size(), 400u * 9u);
  EXPECT_EQ(sText.substr(sText.size() - 9), "abcdefgh ");
}

}  // namespace
