// Loading SearchAgent.xml: values, defaults, odd values, and the log lines of
// a file that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "AgentSettings.h"
#include "Global.h"
#include "test_paths.h"

namespace {

using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

std::string Today(const char *sSuffix) {
  char s[32];
  const time_t now = time(nullptr);
  strftime(s, sizeof s, "%Y%m%d", localtime(&now));
  return std::string(s) + sSuffix;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test runs in a fresh folder, which is also the default log folder.
class AgentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The default log folder is fixed at the first log line of the process;
    // point it at this test's folder.
    oldLogPath_ = g_sLogPath;
    g_sLogPath = dir_.path();
  }
  void TearDown() override {
    g_sLogPath = oldLogPath_;
    ASSERT_EQ(chdir(old_.c_str()), 0);
  }
  // Writes text as SearchAgent.xml and loads it.
  bool Load(const std::string &text, CAgentSettings &s) {
    WriteBinaryFile(Path(), text);
    return LoadAgentSettings(Path().c_str(), s);
  }
  std::string Path() const { return dir_.File("SearchAgent.xml"); }
  TempDir dir_;
  std::string old_;
  std::string oldLogPath_;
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
  EXPECT_EQ(access(dir_.File(Today(".err")).c_str(), F_OK), -1)
      << "no error expected: " << Slurp(dir_.File(Today(".err")));
}

TEST_F(AgentSettingsTest, MissingFileLogsBothLinesAndKeepsStartValues) {
  CAgentSettings s;
  EXPECT_FALSE(LoadAgentSettings(Path().c_str(), s));
  EXPECT_EQ(s.sServerIP, "");
  EXPECT_EQ(s.nPort, 0);
  EXPECT_EQ(s.sIndexNo, "");

  const std::string sLog = Slurp(dir_.File(Today(".log")));
  EXPECT_NE(sLog.find("]\tFailed open file  " + Path() + "\n"), std::string::npos) << sLog;
  const std::string sErr = Slurp(dir_.File(Today(".err")));
  // The message ends in a newline, so an empty line follows it.
  EXPECT_NE(sErr.find("]\tError read " + Path() + "\n\n"), std::string::npos) << sErr;
}

TEST_F(AgentSettingsTest, EmptyFileLogsOnlyTheErrorLine) {
  CAgentSettings s;
  EXPECT_FALSE(Load("", s));
  EXPECT_EQ(s.sIndexNo, "");
  EXPECT_EQ(access(dir_.File(Today(".log")).c_str(), F_OK), -1);
  EXPECT_NE(Slurp(dir_.File(Today(".err"))).find("]\tError read " + Path() + "\n\n"),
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
  const std::string sErr = Slurp(dir_.File(Today(".err")));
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
