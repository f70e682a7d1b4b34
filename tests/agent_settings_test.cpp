// Loading SearchAgent.xml: values, defaults, odd values, and the log lines of
// a file that cannot be read; which <ServerIP> texts go to the list call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "AgentTarget.h"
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
  // An ASSERT in SetUp ends the test when its folder could not be entered, so no test body runs
  // outside its own folder.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  // Writes text as SearchAgent.xml and loads it.
  bool Load(const std::string &text, CAgentSettings &s) {
    // Writes the bytes unchanged and loads from the same path, so each case sees exactly its own
    // text.
    WriteBinaryFile(Path(), text);
    return LoadAgentSettings(Path().c_str(), s);
  }
  std::string Path() const { return dir_.File("SearchAgent.xml"); }
  // Declared before logPath_, so the folder exists before the log path is pointed at it; members
  // are built in declaration order and destroyed in reverse.
  ScopedWorkDir dir_;
  // Log files go to the test's own folder, so the .log and .err checks below read only this test's
  // lines.
  ScopedLogPath logPath_{dir_.path()};
};

// One settings file text and the four values that loading it must give; sWhat names the case in
// failure output.
struct SettingsCase {
  const char *sWhat;
  const char *sText;
  const char *sHost;
  int nPort;
  const char *sIndexNo;
  int nTimeoutSec;
};

// Element order and root name do not matter, and unknown elements are ignored. A missing or empty
// IndexNo becomes "1". Port is read like strtol within 32 bits: trailing letters are ignored, a
// sign and leading blanks are allowed, and overflow gives -1. Values are kept untrimmed, a Timeout
// of zero or below stays 0, and the first of repeated elements wins.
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

// Every case must load without creating a .err file, so odd values are taken without any error
// line.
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
  // access returns -1 when the file does not exist.
  EXPECT_EQ(access(dir_.File(TodayFile(".err")).c_str(), F_OK), -1)
      << "no error expected: " << ReadFileIfAny(dir_.File(TodayFile(".err")));
}

// A missing file keeps the start values. The empty sIndexNo shows that the "1" default is set only
// when a file has been read.
TEST_F(AgentSettingsTest, MissingFileLogsBothLinesAndKeepsStartValues) {
  CAgentSettings s;
  EXPECT_FALSE(LoadAgentSettings(Path().c_str(), s));
  EXPECT_EQ(s.sServerIP, "");
  EXPECT_EQ(s.nPort, 0);
  EXPECT_EQ(s.sIndexNo, "");

  const std::string sLog = ReadFileIfAny(dir_.File(TodayFile(".log")));
  // The two blanks after "file" are part of the expected log text.
  EXPECT_NE(sLog.find("]\tFailed open file  " + Path() + "\n"), std::string::npos) << sLog;
  const std::string sErr = ReadFileIfAny(dir_.File(TodayFile(".err")));
  // The message ends in a newline, so an empty line follows it.
  EXPECT_NE(sErr.find("]\tError read " + Path() + "\n\n"), std::string::npos) << sErr;
}

// An empty file does open, so no .log file is created. Loading still fails, and only the .err line
// is written.
TEST_F(AgentSettingsTest, EmptyFileLogsOnlyTheErrorLine) {
  CAgentSettings s;
  EXPECT_FALSE(Load("", s));
  EXPECT_EQ(s.sIndexNo, "");
  EXPECT_EQ(access(dir_.File(TodayFile(".log")).c_str(), F_OK), -1);
  EXPECT_NE(ReadFileIfAny(dir_.File(TodayFile(".err"))).find("]\tError read " + Path() + "\n\n"),
            std::string::npos);
}

// A value one byte over AGENT_SETTING_VALUE_MAX is dropped whole, while a value of exactly the
// maximum is kept. The names of dropped elements are recorded in vsOverlong in file order. The
// dropped Port stays 0 and the dropped IndexNo falls back to "1".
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
  EXPECT_EQ(s.vsOverlong, (std::vector<std::string>{"Port", "IndexNo"}));
}

// ParseDecimalInt reads base 10 like strtol but returns -1 when the value leaves the 32-bit range
// in either direction. "0x10" gives 0 because only the leading 0 is read.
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

// In these cases, a comma, a host:port pair or an IPv6 address makes a server list. Plain names
// and empty text do not.
TEST(AgentTarget, ListsPortsAndIPv6AreServerLists) {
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

// Options over the file's values, defaults, the deadline, and settings that
// cannot be used (each named in the one error line).
TEST(AgentTarget, OptionsWinDefaultsAndDeadline) {
  // Base settings; the other settings below are copies of it with one field changed.
  CAgentSettings file;
  file.sServerIP = "10.0.0.5";
  file.nPort = 9000;
  file.sIndexNo = "3";
  CAgentOptions none;
  CAgentOptions all;
  all.bHasHosts = true;
  all.sHosts = "a:1,b:2";
  all.bHasPort = true;
  all.nPort = 81;
  all.bHasIndexNo = true;
  all.sIndexNo = "7";
  all.bHasTimeout = true;
  all.nTimeoutSec = 4;
  CAgentOptions noTimeout;
  noTimeout.bHasTimeout = true;  // -t 0: no deadline, even for a list
  CAgentSettings list = file;
  list.sServerIP = "a,b";
  CAgentSettings listWithTimeout = list;
  listWithTimeout.nTimeoutSec = 2;
  CAgentSettings hugeTimeout = file;
  // INT_MAX / 1000 + 1 = 2147484 seconds, and 2147484000 ms is more than INT_MAX. The deadline
  // must therefore be clamped to INT_MAX instead of overflowing.
  hugeTimeout.nTimeoutSec = INT_MAX / 1000 + 1;
  CAgentSettings noIndex = file;
  noIndex.sIndexNo = "";
  // Options override all four values, so -t 4 becomes 4000 ms. A list without a Timeout gets
  // AGENT_LIST_TIMEOUT_SEC seconds, while a single server without one gets 0, meaning no deadline.
  const struct {
    const char *sWhat;
    const CAgentSettings &settings;
    const CAgentOptions &options;
    const char *sHosts;
    int nPort;
    const char *sIndexNo;
    int nTimeoutMs;
  } cases[] = {
      {"the file alone", file, none, "10.0.0.5", 9000, "3", 0},
      {"every option", file, all, "a:1,b:2", 81, "7", 4000},
      {"a list gets the default deadline", list, none, "a,b", 9000, "3",
       AGENT_LIST_TIMEOUT_SEC * 1000},
      {"a list with its Timeout", listWithTimeout, none, "a,b", 9000, "3", 2000},
      {"-t 0 means none", list, noTimeout, "a,b", 9000, "3", 0},
      {"seconds beyond the milliseconds' range", hugeTimeout, none, "10.0.0.5", 9000, "3",
       INT_MAX},
      {"no index number: 1", noIndex, none, "10.0.0.5", 9000, "1", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    CAgentTarget target;
    std::string sError;
    // bRead true means the file was read; "S.xml" is used only inside error texts.
    ASSERT_TRUE(ResolveAgentTarget(c.settings, true, "S.xml", c.options, target, sError)) << sError;
    EXPECT_EQ(target.sHosts, c.sHosts);
    EXPECT_EQ(target.nPort, c.nPort);
    EXPECT_EQ(target.sIndexNo, c.sIndexNo);
    EXPECT_EQ(target.nTimeoutMs, c.nTimeoutMs);
    EXPECT_EQ(sError, "");
  }
}

// -h makes up for an unreadable file or an overlong ServerIP. -p makes up for an overlong Port,
// but -p 0 is refused for a single server. A Port over 65535 is named. A single server needs a
// nonzero port, while list entries carry their own ports. An overlong Language is ignored, but an
// overlong Timeout is not.
TEST(AgentTarget, UnusableSettingsAreNamed) {
  CAgentSettings empty;
  CAgentSettings longHost;
  longHost.vsOverlong = {"ServerIP"};
  CAgentSettings longPort;
  longPort.sServerIP = "h";
  longPort.vsOverlong = {"Port"};
  CAgentSettings badPort;
  badPort.sServerIP = "h";
  badPort.nPort = 65536;
  CAgentSettings longTimeout;
  longTimeout.sServerIP = "h";
  longTimeout.nPort = 1;
  longTimeout.vsOverlong = {"Language", "Timeout"};
  CAgentSettings noPort;
  noPort.sServerIP = "h";
  CAgentSettings listNoPort;
  listNoPort.sServerIP = "h:1,k:2";
  CAgentOptions none;
  CAgentOptions hosts;
  hosts.bHasHosts = true;
  hosts.sHosts = "h";
  hosts.bHasPort = true;
  hosts.nPort = 1;
  CAgentOptions portZero;
  portZero.bHasPort = true;
  const struct {
    const char *sWhat;
    const CAgentSettings &settings;
    bool bRead;
    const CAgentOptions &options;
    const char *sError;  // null: usable
  } cases[] = {
      {"no file", empty, false, none,
       "no server named: cannot read the settings file S.xml (give ServerIP there, or -h HOSTS)"},
      {"no file, -h", empty, false, hosts, nullptr},
      {"no ServerIP", empty, true, none,
       "no server named: ServerIP is missing or empty in S.xml (give it there, or -h HOSTS)"},
      {"ServerIP too long", longHost, true, none, "ServerIP in S.xml is longer than 1023 bytes"},
      {"ServerIP too long, -h", longHost, true, hosts, nullptr},
      {"Port too long", longPort, true, none, "Port in S.xml is longer than 1023 bytes"},
      {"Port beyond 65535", badPort, true, none, "Port in S.xml is not a port from 0 to 65535"},
      {"no Port for one server", noPort, true, none,
       "no port: Port is missing, empty or 0 in S.xml (give it there, or -p PORT)"},
      {"-p 0 for one server", longPort, true, portZero, "-p 0 gives h no port to connect to"},
      {"a list's entries carry their ports", listNoPort, true, none, nullptr},
      {"Timeout too long (Language is not used)", longTimeout, true, none,
       "Timeout in S.xml is longer than 1023 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    CAgentTarget target;
    std::string sError;
    // The return value and sError must agree: true with an empty error, or false with exactly the
    // expected text.
    EXPECT_EQ(ResolveAgentTarget(c.settings, c.bRead, "S.xml", c.options, target, sError),
              c.sError == nullptr);
    EXPECT_EQ(sError, c.sError == nullptr ? "" : c.sError);
    if (c.sError == nullptr) {
      // A usable target always names at least one host.
      EXPECT_FALSE(target.sHosts.empty());
    }
  }
}

}  // namespace
