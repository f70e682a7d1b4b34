// The default log directory: the working directory at the first log line,
// kept for the rest of the process. Each case runs in a fresh child process
// (a death test re-executing this program), since the default is taken only
// once per process.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Global.h"
#include "Files/Log.h"
#include "log_files.h"
#include "test_paths.h"

namespace {

using orvik_test::DayFiles;
using orvik_test::Lines;
using orvik_test::ReadBinaryFile;

// Child-process checks report through stderr and the exit code.
#define CHILD_CHECK(cond)                                        \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      return 1;                                                  \
    }                                                            \
  } while (0)

// The child leaves through _exit, which skips the TempDir destructors.
[[noreturn]] void ExitRemoving(int code, const orvik_test::TempDir &a,
                               const orvik_test::TempDir &b) {
  std::error_code ignored;
  std::filesystem::remove_all(a.path(), ignored);
  std::filesystem::remove_all(b.path(), ignored);
  _exit(code);
}

// Runs check(first, second) in a fresh child process, with two fresh folders
// that the child removes; the child must exit with 0 (every check held).
void ExpectChildChecksPass(int (*check)(const std::string &, const std::string &)) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orvik_test::TempDir first;
  orvik_test::TempDir second;
  EXPECT_EXIT(ExitRemoving(check(first.path(), second.path()), first, second),
              ::testing::ExitedWithCode(0), "");
}

std::string DayFileText(const std::string &dir, const std::string &ext) {
  for (const std::string &name : DayFiles(dir))
    if (name.substr(8) == ext) return ReadBinaryFile(dir + "/" + name);
  return std::string();
}

int DefaultStaysAfterChdir(const std::string &first, const std::string &second) {
  CHILD_CHECK(g_sLogPath.empty());
  CHILD_CHECK(chdir(first.c_str()) == 0);
  WriteError("Host IP or Port ID is invalid!");
  CHILD_CHECK(chdir(second.c_str()) == 0);
  WriteLog("after chdir");
  WriteError("error after chdir", nullptr);
  CHILD_CHECK(DayFiles(second).empty());
  std::vector<std::string> errs = Lines(DayFileText(first, ".err"));
  CHILD_CHECK(errs.size() == 2);
  CHILD_CHECK(errs[0].find("]\tHost IP or Port ID is invalid!") == 20);
  CHILD_CHECK(errs[1].find("]\terror after chdir") == 20);
  std::vector<std::string> logs = Lines(DayFileText(first, ".log"));
  CHILD_CHECK(logs.size() == 1);
  CHILD_CHECK(logs[0].find("]\tafter chdir") == 20);
  return 0;
}

TEST(LogDefaultDirDeathTest, TakenAtFirstLineAndKeptAfterChdir) {
  ExpectChildChecksPass(DefaultStaysAfterChdir);
}

int FirstLinesRacing(const std::string &first, const std::string &second) {
  CHILD_CHECK(g_sLogPath.empty());
  CHILD_CHECK(chdir(first.c_str()) == 0);
  const int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < 20; ++i) WriteLog("racer " + std::to_string(t));
    });
  }
  for (std::thread &t : threads) t.join();
  CHILD_CHECK(chdir(second.c_str()) == 0);
  WriteLog("later");
  CHILD_CHECK(DayFiles(second).empty());
  CHILD_CHECK(Lines(DayFileText(first, ".log")).size() == kThreads * 20 + 1);
  return 0;
}

// Many threads write the process's first lines at once: the default is taken
// once, and every line lands in it.
TEST(LogDefaultDirConcurrentDeathTest, FirstLinesFromManyThreads) {
  ExpectChildChecksPass(FirstLinesRacing);
}

int LongWorkingDirectory(const std::string &first, const std::string &second) {
  CHILD_CHECK(g_sLogPath.empty());
  // A working directory longer than the 1000-byte buffer.
  CHILD_CHECK(chdir(first.c_str()) == 0);
  const std::string part(200, 'd');
  for (int i = 0; i < 6; ++i) {
    CHILD_CHECK(mkdir(part.c_str(), 0700) == 0);
    CHILD_CHECK(chdir(part.c_str()) == 0);
  }
  WriteLog("from the deep directory");
  CHILD_CHECK(g_sLogPath.empty());  // not taken: the next line tries again
  std::vector<std::string> lines = Lines(DayFileText(".", ".log"));
  CHILD_CHECK(lines.size() == 1);
  CHILD_CHECK(lines[0].find("]\tfrom the deep directory") == 20);
  CHILD_CHECK(chdir(second.c_str()) == 0);
  WriteLog("from the second directory");
  CHILD_CHECK(g_sLogPath == second);
  CHILD_CHECK(Lines(DayFileText(second, ".log")).size() == 1);
  return 0;
}

// When the working directory cannot be read, the line still lands in it
// (through "."), and the default is taken later, once it can be read.
TEST(LogDefaultDirDeathTest, UnreadableWorkingDirectoryIsRetried) {
  ExpectChildChecksPass(LongWorkingDirectory);
}

}  // namespace
