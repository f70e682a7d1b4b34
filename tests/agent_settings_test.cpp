// Loading SearchAgent.xml: values, defaults, odd values, and the log lines of
// a file that cannot be read; which <ServerIP> texts go to the list call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "AgentServers.h"
#include "AgentSettings.h"
#include "log_files.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadFileIfAny;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedWorkDir;
using orvik_test::TodayFile;
using orvik_test::WriteBinaryFile;

// Each test runs in a fresh folder, which is also the default log folder.
class AgentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  // Writes text as SearchAgent.xml and loads it.
  bool Load(const std::string &text, CAgentSettings &s) {
    WriteBinaryFile(Path(), text);
    return LoadAgentSettings(Path().c_str(), s);
  }
  std::string Path() const { return dir_.File("SearchAgent.xml"); }
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

struct SettingsCase {
  const char *sWhat;
  const char *sText;
  const char *sHost;
  int nPort;
  const char *sIndexNo;
  int nTimeoutSec;
};

const SettingsCase kCases[] = {
    {"all three", "<Agent><ServerIP>10.0.0.5</ServerIP><Port>9000</Port>"
                  "<IndexNo>3</IndexNo></Agent>", "10.0.0.5", 9000, "3", 0},
    {"any order, any root, declaration",
     "<?xml version=\"1.0\"?>\n<x>\n <IndexNo>7</IndexNo>\n <Port>81</Port>\n"
     " <ServerIP>h.example</ServerIP>\n</x>\n", "h.example", 81, "7", 0},
    {"IndexNo missing", "<ServerIP>a</ServerIP><Port>1</Port>", "a", 1, "1", 0},
    {"IndexNo empty", "<IndexNo></IndexNo><Port>1</Port>", "", 1, "1", 0},
    {"nothing known", "<root/>", "", 0, "1", 0},
    {"port with trailing letters", "<Port>8080abc</Port>", "", 8080, "1", 0},
    {"port without digits", "<Port>abc</Port>", "", 0, "1", 0},
    {"negative port", "<Port>-5</Port>", "", -5, "1", 0},
    {"port with leading blanks and sign", "<Port>  +42</Port>", "", 42, "1", 0},
    {"port beyond 32 bits", "<Port>99999999999</Port>", "", -1, "1", 0},
    {"host keeps its line break", "<ServerIP>10.0.0.5\n</ServerIP>",
     "10.0.0.5\n", 0, "1", 0},
    {"no trimming of the index number", "<IndexNo> 2 </IndexNo>", "", 0, " 2 ", 0},
    {"Language changes nothing",
     "<Language>Minor</Language><ServerIP>s</ServerIP><Port>5</Port>",
     "s", 5, "1", 0},
    {"timeout in seconds", "<Timeout>5</Timeout>", "", 0, "1", 5},
    {"zero timeout means none", "<Timeout>0</Timeout>", "", 0, "1", 0},
    {"negative timeout means none", "<Timeout>-3</Timeout>", "", 0, "1", 0},
    {"first occurrence wins", "<Port>1</Port><Port>2</Port>", "", 1, "1", 0},
};

TEST_F(AgentSettingsTest, ValuesAndDefaults) {
  for (const SettingsCase &c : kCases) {
    SCOPED_TRACE(c.sWhat);
    CAgentSettings s;
    ASSERT_TRUE(Load(c.sText, s));
    EXPECT_EQ(s.sServerIP, c.sHost);
    EXPECT_EQ(s.nPort, c.nPort);
    EXPECT_EQ(s.sIndexNo, c.sIndexNo);
    EXPECT_EQ(s.nTimeoutSec, c.nTimeoutSec);
  }
  EXPECT_EQ(access(dir_.File(TodayFile(".err")).c_str(), F_OK), -1)
      << "no error expected: " << ReadFileIfAny(dir_.File(TodayFile(".err")));
}

TEST_F(AgentSettingsTest, MissingFileLogsBothLinesAndKeepsStartValues) {
  CAgentSettings s;
  EXPECT_FALSE(LoadAgentSettings(Path().c_str(), s));
  EXPECT_EQ(s.sServerIP, "");
  EXPECT_EQ(s.nPort, 0);
  EXPECT_EQ(s.sIndexNo, "");

  const std::string sLog = ReadFileIfAny(dir_.File(TodayFile(".log")));
  EXPECT_NE(sLog.find("]\tFailed open file  " + Path() + "\n"), std::string::npos) << sLog;
  const std::string sErr = ReadFileIfAny(dir_.File(TodayFile(".err")));
  // The message ends in a newline, so an empty line follows it.
  EXPECT_NE(sErr.find("]\tError read " + Path() + "\n\n"), std::string::npos) << sErr;
}

TEST_F(AgentSettingsTest, EmptyFileLogsOnlyTheErrorLine) {
  CAgentSettings s;
  EXPECT_FALSE(Load("", s));
  EXPECT_EQ(s.sIndexNo, "");
  EXPECT_EQ(access(dir_.File(TodayFile(".log")).c_str(), F_OK), -1);
  EXPECT_NE(ReadFileIfAny(dir_.File(TodayFile(".err"))).find("]\tError read " + Path() + "\n\n"),
            std::string::npos);
}

TEST_F(AgentSettingsTest, OverlongValueIsRefusedNotCut) {
  const std::string sLong(AGENT_SETTING_VALUE_MAX + 1, '7');
  const std::string sMax(AGENT_SETTING_VALUE_MAX, 'h');
  CAgentSettings s;
  ASSERT_TRUE(Load("<ServerIP>" + sMax + "</ServerIP><Port>" + sLong +
                       "</Port><IndexNo>" + sLong + "</IndexNo>",
                   s));
  EXPECT_EQ(s.sServerIP, sMax);  // the longest accepted value, whole
  EXPECT_EQ(s.nPort, 0);
  EXPECT_EQ(s.sIndexNo, "1");
  const std::string sErr = ReadFileIfAny(dir_.File(TodayFile(".err")));
  EXPECT_NE(sErr.find("Value of Port is longer than 1023 bytes, ignored: " + Path()),
            std::string::npos) << sErr;
  EXPECT_NE(sErr.find("Value of IndexNo is longer"), std::string::npos) << sErr;
}

TEST(ParseDecimalInt, LikeStrtolWithinThirtyTwoBits) {
  struct {
    const char *s;
    int n;
  } cases[] = {{"8080", 8080}, {"8080abc", 8080}, {"abc", 0},  {"", 0},
               {" \t12", 12},  {"-5", -5},        {"+7", 7},   {"2147483647", 2147483647},
               {"2147483648", -1}, {"-2147483649", -1}, {"0x10", 0}};
  for (const auto &c : cases) EXPECT_EQ(ParseDecimalInt(c.s), c.n) << c.s;
}

}  // namespace

namespace {

TEST(AgentServers, ListsAndIPv6GoToTheListCallPlainHostsAsBefore) {
  const struct {
    const char *sServerIP;
    bool bList;
  } cases[] = {
      {"127.0.0.1", false},      {"localhost", false},         {"", false},
      {"search.example", false}, {"a,b", true},                {"127.0.0.1:9000", true},
      {"::1", true},             {"[::1]:9000", true},         {"a, b", true},
  };
  for (const auto &c : cases) EXPECT_EQ(c.bList, IsServerList(c.sServerIP)) << c.sServerIP;
}

TEST(AgentServers, TimeoutSecondsBecomeMilliseconds) {
  CAgentSettings settings;
  EXPECT_EQ(0, RequestTimeoutMs(settings));
  settings.nTimeoutSec = 3;
  EXPECT_EQ(3000, RequestTimeoutMs(settings));
  settings.nTimeoutSec = INT_MAX / 1000 + 1;
  EXPECT_EQ(INT_MAX, RequestTimeoutMs(settings));
}

}  // namespace
