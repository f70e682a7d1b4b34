// CReadFile and the free ReadFile functions: whole files, ranges, missing
// files and their log line, the open file kept between calls, threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/ReadFile.h"
#include "log_files.h"
#include "test_paths.h"
#include "test_platform.h"

namespace {

using orvik_test::ReadFileIfAny;
using orvik_test::ScopedLogPath;
using orvik_test::ScopedWorkDir;
using orvik_test::TempDir;
using orvik_test::TodayFile;
using orvik_test::WriteBinaryFile;

// Runs the test in a fresh temporary folder so the day logs land there.
class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  ScopedWorkDir dir_;
  ScopedLogPath logPath_{dir_.path()};
};

TEST_F(ReadFileTest, WholeFileBothForms) {
  WriteBinaryFile(dir_.File("ten.txt"), "abcdefghij");
  char *p = nullptr;
  ASSERT_EQ(ReadFile(dir_.File("ten.txt").c_str(), &p, 0, 0, true), 10u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 11), std::string("abcdefghij\0", 11));
  delete[] p;

  tstring s = "old";
  EXPECT_EQ(ReadFile(dir_.File("ten.txt").c_str(), s, 0, 0, true), 10u);
  EXPECT_EQ(s, "abcdefghij");
}

TEST_F(ReadFileTest, EmptyFileAndZeroLength) {
  WriteBinaryFile(dir_.File("empty"), "");
  WriteBinaryFile(dir_.File("ten"), "abcdefghij");
  struct Case {
    const char *sFile;
    size_t length;
    bool bZeroIsAll;
  } cases[] = {{"empty", 0, true}, {"ten", 0, false}, {"empty", 5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sFile);
    char *p = nullptr;
    EXPECT_EQ(ReadFile(dir_.File(c.sFile).c_str(), &p, 0, c.length, c.bZeroIsAll), 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], '\0');
    delete[] p;
    tstring s = "old";
    EXPECT_EQ(ReadFile(dir_.File(c.sFile).c_str(), s, 0, c.length, c.bZeroIsAll), 0u);
    EXPECT_EQ(s, "");
  }
}

TEST_F(ReadFileTest, Ranges) {
  WriteBinaryFile(dir_.File("ten"), "abcdefghij");
  struct Case {
    int64_t offset;
    size_t length;
    const char *sExpected;  // past the end: only the bytes the file holds
  } cases[] = {{4, 3, "efg"},  {0, 10, "abcdefghij"}, {7, 10, "hij"},
               {9, 1, "j"},    {10, 5, ""},           {50, 5, ""},
               {-1, 3, ""},    {3, 0, ""}};
  CReadFile reader;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    char *p = nullptr;
    EXPECT_EQ(reader.ReadFile(dir_.File("ten").c_str(), &p, c.offset, c.length, false),
              strlen(c.sExpected));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.sExpected);
    delete[] p;
  }
}

TEST_F(ReadFileTest, HugeLengthDoesNotAllocateIt) {
  WriteBinaryFile(dir_.File("ten"), "abcdefghij");
  char *p = nullptr;
  EXPECT_EQ(ReadFile(dir_.File("ten").c_str(), &p, 2, static_cast<size_t>(-1), false), 8u);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "cdefghij");
  delete[] p;
}

TEST_F(ReadFileTest, EmbeddedNul) {
  const std::string bytes("ab\0cd", 5);
  WriteBinaryFile(dir_.File("with_nul"), bytes);
  char *p = nullptr;
  EXPECT_EQ(ReadFile(dir_.File("with_nul").c_str(), &p, 0, 0, true), 5u);
  EXPECT_EQ(std::string(p, 5), bytes);
  delete[] p;
  tstring s;
  EXPECT_EQ(ReadFile(dir_.File("with_nul").c_str(), s, 0, 0, true), 5u);
  EXPECT_EQ(s, "ab");  // the text ends at the first NUL of the content
}

TEST_F(ReadFileTest, MissingFileLeavesBufferAndLogsOneLine) {
  const std::string sMissing = dir_.File("no-such-file");
  char sentinel = 'S';
  char *p = &sentinel;
  EXPECT_EQ(ReadFile(sMissing.c_str(), &p, 0, 0, true), 0u);
  EXPECT_EQ(p, &sentinel);
  tstring s = "old";
  EXPECT_EQ(ReadFile(sMissing.c_str(), s, 0, 0, true), 0u);
  EXPECT_EQ(s, "");

  const std::string sLog = ReadFileIfAny(dir_.File(TodayFile(".log")));
  const std::string sLine = "\tFailed open file  " + sMissing + "\n";
  // Two reads, two lines; each "[YYYY-mm-dd HH:MM:SS]" then a tab.
  size_t n = 0;
  for (size_t at = sLog.find(sLine); at != std::string::npos;
       at = sLog.find(sLine, at + 1)) {
    ++n;
    ASSERT_GE(at, 21u);
    EXPECT_EQ(sLog[at - 21], '[');
    EXPECT_EQ(sLog[at - 1], ']');
  }
  EXPECT_EQ(n, 2u) << sLog;
  EXPECT_EQ(access(dir_.File(TodayFile(".err")).c_str(), F_OK), -1);
}

TEST_F(ReadFileTest, EmptyNameOnAFreshReaderIsTheEmptyTextWithoutALogLine) {
  CReadFile reader;
  char *p = nullptr;
  EXPECT_EQ(reader.ReadFile("", &p, 0, 0, true), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], '\0');
  delete[] p;
  tstring s = "old";
  EXPECT_EQ(ReadFile("", s, 0, 0, true), 0u);
  EXPECT_EQ(s, "");
  EXPECT_EQ(access(dir_.File(TodayFile(".log")).c_str(), F_OK), -1);
  EXPECT_EQ(access(dir_.File(TodayFile(".err")).c_str(), F_OK), -1);
}

TEST_F(ReadFileTest, KeepsTheOpenFileAcrossCaseOfName) {
  WriteBinaryFile(dir_.File("data.txt"), "first");
  CReadFile reader;
  tstring s;
  ASSERT_EQ(reader.ReadFile(dir_.File("data.txt").c_str(), s, 0, 0, true), 5u);
  // The name differs only in case: the open stream is used, no reopening,
  // even though no file of that spelling exists.
  ASSERT_EQ(reader.ReadFile(dir_.File("DATA.TXT").c_str(), s, 0, 0, true), 5u);
  EXPECT_EQ(s, "first");
  // The same name again after the file was replaced on disk: still the old
  // open file, because it is not reopened. (Windows refuses to remove a file
  // that is open, which shows the same.)
  if (orvik_test::kCanRemoveOpenFile) {
    ASSERT_EQ(unlink(dir_.File("data.txt").c_str()), 0);
    WriteBinaryFile(dir_.File("data.txt"), "second!");
    ASSERT_EQ(reader.ReadFile(dir_.File("data.txt").c_str(), s, 0, 0, true), 5u);
    EXPECT_EQ(s, "first");
  } else {
    EXPECT_NE(unlink(dir_.File("data.txt").c_str()), 0);
  }
  // Another name switches files.
  WriteBinaryFile(dir_.File("other"), "xyz");
  ASSERT_EQ(reader.ReadFile(dir_.File("other").c_str(), s, 0, 0, true), 3u);
  EXPECT_EQ(s, "xyz");
}

TEST_F(ReadFileTest, FailedSwitchKeepsThePreviousFile) {
  WriteBinaryFile(dir_.File("a"), "aaaa");
  CReadFile reader;
  tstring s;
  ASSERT_EQ(reader.ReadFile(dir_.File("a").c_str(), s, 0, 0, true), 4u);
  EXPECT_EQ(reader.ReadFile(dir_.File("missing").c_str(), s, 0, 0, true), 0u);
  EXPECT_EQ(reader.ReadFile(dir_.File("a").c_str(), s, 1, 2, false), 2u);
  EXPECT_EQ(s, "aa");
}

TEST_F(ReadFileTest, LargeFileReadWhole) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  WriteBinaryFile(dir_.File("big"), big);
  char *p = nullptr;
  ASSERT_EQ(ReadFile(dir_.File("big").c_str(), &p, 0, 0, true), big.size());
  EXPECT_EQ(0, memcmp(p, big.data(), big.size()));
  EXPECT_EQ(p[big.size()], '\0');
  delete[] p;
}

// Threads sharing one reader, alternating between two files: every read
// gets the bytes of the file it named.
TEST(ReadFileConcurrent, SharedReaderReadsTheNamedFile) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  WriteBinaryFile(a, std::string(4096, 'A'));
  WriteBinaryFile(b, std::string(1000, 'B'));
  CReadFile reader;
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 200; ++i) {
        const bool bA = (i + t) % 2 == 0;
        char *p = nullptr;
        const size_t n = reader.ReadFile((bA ? a : b).c_str(), &p, 10, 500, false);
        const std::string got(p, n);
        delete[] p;
        if (got != std::string(500, bA ? 'A' : 'B')) ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
