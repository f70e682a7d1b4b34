// search_agent's command line: options before the words, "--", values and
// their checks, and the two options answered alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentOptions.h"

namespace {

// Result of one parse: the return value, the options it filled in and its error text.
struct Parsed {
  bool bOk;
  CAgentOptions options;
  std::string sError;
};

// Puts the program name in front as argv[0]; none of the expected words include it, so parsing
// starts at the second element.
Parsed Parse(std::vector<const char *> args) {
  args.insert(args.begin(), "search_agent");
  Parsed p;
  p.bOk = ParseAgentOptions(static_cast<int>(args.size()), args.data(), p.options, p.sError);
  return p;
}

using Words = std::vector<std::string>;

TEST(AgentOptions, OptionsThenWords) {
  // Options end at the first word that is not an option. "tea" stops option parsing, so the later
  // "-p" and "cup" become words instead of a second port.
  Parsed p = Parse({"-h", "a:1,b", "-p", "9000", "-n", "3", "-t", "7", "-f", "x.xml", "--raw",
                    "tea", "-p", "cup"});
  ASSERT_TRUE(p.bOk) << p.sError;
  EXPECT_TRUE(p.options.bHasHosts);
  EXPECT_EQ(p.options.sHosts, "a:1,b");
  EXPECT_TRUE(p.options.bHasPort);
  EXPECT_EQ(p.options.nPort, 9000);
  EXPECT_TRUE(p.options.bHasIndexNo);
  EXPECT_EQ(p.options.sIndexNo, "3");
  EXPECT_TRUE(p.options.bHasTimeout);
  EXPECT_EQ(p.options.nTimeoutSec, 7);
  EXPECT_EQ(p.options.sSettingsPath, "x.xml");
  EXPECT_TRUE(p.options.bRaw);
  EXPECT_EQ(p.options.vsWords, (Words{"tea", "-p", "cup"}));  // options end at the first word

  // Every case must parse with action kRun. The first "--" ends the options and is dropped, while
  // a later "--" is kept as a word. A lone "-", and "--help" followed by more words, are words
  // too.
  const struct {
    std::vector<const char *> args;
    Words words;
  } cases[] = {
      {{}, {}},
      {{"beijing"}, {"beijing"}},
      {{"--", "-x", "--"}, {"-x", "--"}},
      {{"--raw", "--"}, {}},
      {{"-", "x"}, {"-", "x"}},
      {{"--help", "me"}, {"--help", "me"}},  // answered only alone
      {{"-p", "1", "--version"}, {"--version"}},
      {{"RELOAD"}, {"RELOAD"}},
  };
  for (const auto &c : cases) {
    const Parsed q = Parse(c.args);
    ASSERT_TRUE(q.bOk) << q.sError;
    EXPECT_EQ(q.options.action, CAgentOptions::Action::kRun);
    EXPECT_EQ(q.options.vsWords, c.words);
  }
  // Options that are not given leave every bHas flag and bRaw false. This lets ResolveAgentTarget
  // tell "not given" from a given zero such as -t 0.
  const Parsed none = Parse({"tea"});
  EXPECT_FALSE(none.options.bHasHosts || none.options.bHasPort || none.options.bHasIndexNo ||
               none.options.bHasTimeout || none.options.bRaw);
  // The edge values -t 0 and -p 65535 are accepted, matching the ranges that the error texts below
  // state.
  EXPECT_EQ(Parse({"-t", "0", "x"}).options.nTimeoutSec, 0);
  EXPECT_EQ(Parse({"-p", "65535", "x"}).options.nPort, 65535);
}

// --help and --version set their own actions only when each is the only argument.
TEST(AgentOptions, HelpAndVersionAlone) {
  EXPECT_EQ(Parse({"--help"}).options.action, CAgentOptions::Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).options.action, CAgentOptions::Action::kVersion);
  const std::string sUsage = AgentUsageText();
  // The usage text must mention every option together with its value name.
  for (const char *s : {"-h HOSTS", "-p PORT", "-n INDEX", "-t SECONDS", "-f SETTINGS", "--raw"})
    EXPECT_NE(sUsage.find(s), std::string::npos) << s;
}

// Each error names its option. A port must be plain decimal digits from 0 to 65535, with no sign,
// blank, suffix or overflow. Seconds must be whole numbers no higher than the stated maximum.
// Empty values are refused for -h, -n and -f, and any option given twice, even --raw, is an error.
TEST(AgentOptions, BadCommandLinesNameTheOption) {
  const struct {
    std::vector<const char *> args;
    const char *sError;
  } cases[] = {
      {{"-x"}, "unknown option \"-x\"; words that begin with '-' go after --"},
      {{"--rawer", "x"}, "unknown option \"--rawer\"; words that begin with '-' go after --"},
      {{"-p"}, "-p needs a value"},
      {{"-h", "a", "-h", "b"}, "-h is given twice"},
      {{"--raw", "--raw"}, "--raw is given twice"},
      {{"-p", "65536"}, "-p needs a port from 0 to 65535, not \"65536\""},
      {{"-p", "-1"}, "-p needs a port from 0 to 65535, not \"-1\""},
      {{"-p", "80x"}, "-p needs a port from 0 to 65535, not \"80x\""},
      {{"-p", " 80"}, "-p needs a port from 0 to 65535, not \" 80\""},
      {{"-p", "99999999999999999999"},
       "-p needs a port from 0 to 65535, not \"99999999999999999999\""},
      {{"-t", "2147484"}, "-t needs whole seconds from 0 to 2147483, not \"2147484\""},
      {{"-t", "1.5"}, "-t needs whole seconds from 0 to 2147483, not \"1.5\""},
      {{"-h", ""}, "-h needs a server, not an empty text"},
      {{"-n", ""}, "-n needs an index number, not an empty text"},
      {{"-f", ""}, "-f needs a file name, not an empty text"},
  };
  for (const auto &c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.bOk) << c.sError;
    EXPECT_EQ(p.sError, c.sError);
  }
}

}  // namespace
