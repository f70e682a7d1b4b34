// The console's history file (appended line by line, cut to its newest
// lines, readable by libedit) and Tab's completions of command words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandWords.h"
#include "HistoryFile.h"
#include "test_paths.h"

namespace {

using orvik_test::ReadFileIfAny;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;
using Lines = std::vector<std::string>;

TEST(AgentHistory, LinesAreEncodedAsLibeditDoes) {
  const struct {
    std::string sEntry;
    std::string sLine;
  } cases[] = {
      {"tea", "tea"},
      {"great wall", "great\\040wall"},
      {"a\\b", "a\\134b"},
      {"tab\there\r", "tab\\011here\\015"},
      {"\xe5\x8c\x97\xe4\xba\xac x", "\xe5\x8c\x97\xe4\xba\xac\\040x"},  // UTF-8 kept
      {"\xb1\xb1\xbe\xa9", "\xb1\xb1\xbe\xa9"},                            // GB2312 kept
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EncodeHistoryLine(c.sEntry), c.sLine);
    EXPECT_EQ(DecodeHistoryLine(c.sLine), c.sEntry);
  }
  // Other forms libedit writes, and backslashes that start none of them.
  EXPECT_EQ(DecodeHistoryLine("\\\\x\\^A\\^?\\M-a\\M^A"), std::string("\\x\x01\x7f\xe1\x81"));
  EXPECT_EQ(DecodeHistoryLine("\\q\\12\\"), "\\q\\12\\");
}

TEST(AgentHistory, AppendedAtOnceAndCutToTheNewest) {
  TempDir dir;
  const std::string sPath = dir.File("history");
  EXPECT_TRUE(LoadHistoryFile(sPath, 5).empty());  // no file yet
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AppendHistoryFile(sPath, "q " + std::to_string(i), 5));
  EXPECT_EQ(ReadFileIfAny(sPath), "_HiStOrY_V2_\nq\\0401\nq\\0402\nq\\0403\n");
  EXPECT_EQ(LoadHistoryFile(sPath, 5), (Lines{"q 1", "q 2", "q 3"}));
  EXPECT_EQ(LoadHistoryFile(sPath, 2), (Lines{"q 2", "q 3"}));
  for (int i = 4; i <= 7; ++i) ASSERT_TRUE(AppendHistoryFile(sPath, "q " + std::to_string(i), 5));
  EXPECT_EQ(ReadFileIfAny(sPath), "_HiStOrY_V2_\nq\\0403\nq\\0404\nq\\0405\nq\\0406\nq\\0407\n");
  // A file that libedit wrote, and one without the header, load the same way.
  WriteBinaryFile(sPath, "_HiStOrY_V2_\ntea\\040time\nlast");
  EXPECT_EQ(LoadHistoryFile(sPath, 5), (Lines{"tea time", "last"}));
  WriteBinaryFile(sPath, "a\nb\n");
  EXPECT_EQ(LoadHistoryFile(sPath, 5), (Lines{"a", "b"}));
  // A file that cannot be written is reported, not fatal.
  EXPECT_FALSE(AppendHistoryFile(dir.File("no/such/folder"), "x", 5));
}

TEST(AgentCompletion, PrefixFirstThenCommandWords) {
  const struct {
    const char *sBefore;
    const char *sWord;
    Lines matches;
  } cases[] = {
      {"", "", {"[CMD]"}},
      {"", "[C", {"[CMD]"}},
      {"  ", "[CMD]", {"[CMD]"}},
      {"", "tea", {}},
      {"", "RELO", {}},  // a search word stays a search word
      {"[CMD] ", "RELO", {"RELOAD"}},
      {"[CMD] ", "rel", {"RELOAD"}},
      {"[CMD]  ", "RE", {"RESET", "RELOAD", "Restore"}},
      {"[CMD] ", "where", {"where-del", "where-update"}},
      {"[CMD] ", "b", {"Backup", "blacklist"}},
      {"[CMD] ", "VERSION", {}},
      {"[CMD]", "", {}},  // no blank yet: still the first word
      {"[CMD] VER ", "x", {}},
      {"tea ", "RE", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CompleteCommandWord(c.sBefore, c.sWord), c.matches)
        << "'" << c.sBefore << "' + '" << c.sWord << "'";
}

}  // namespace
