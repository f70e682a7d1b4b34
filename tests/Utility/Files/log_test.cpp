// Day-file logging: line format, file names and separators, the standard
// output fallback, the stream variant, and concurrent appends.
// (The default directory is tested in log_default_dir_test.cpp, which needs
// processes that have not logged yet.)
#include <stdio.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Log.h"
#include "fd_capture.h"
#include "log_files.h"
#include "test_paths.h"
#include "test_platform.h"

namespace {

using orvik_test::DayFiles;
using orvik_test::Lines;
using orvik_test::ReadBinaryFile;
using orvik_test::TempDir;

// The line is the stamp in brackets, a tab, then the message; groups 1 to 3 are the date parts and
// group 4 is the message.
const std::regex kDayLine(
    R"(\[(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2}\]\t(.*))");

// The one day file in dir; its date must be the date in each of its lines.
std::string OnlyDayFile(const std::string &dir) {
  // The EXPECT records a wrong count, and an empty name is returned when there are no files, so
  // callers never index past the end.
  std::vector<std::string> files = DayFiles(dir);
  EXPECT_EQ(1u, files.size());
  return files.empty() ? std::string() : files[0];
}

TEST(DayLog, LineFormatAndFileNamedAfterTheSameClockReading) {
  TempDir dir;
  // Stamps taken before and after the writes allow for the day changing in between; the file name
  // must match one of them.
  const std::string before = orvik_test::TodayStamp();
  WriteLog("first message", dir.path().c_str());
  // false as the third argument still writes to the .log file, while true writes to .err.
  WriteLog("second\tmessage", dir.path().c_str(), false);
  const std::string after = orvik_test::TodayStamp();
  const std::string name = OnlyDayFile(dir.path());
  // The name is eight date digits plus ".log".
  ASSERT_EQ(12u, name.size());
  EXPECT_EQ(".log", name.substr(8));
  EXPECT_TRUE(name.substr(0, 8) == before || name.substr(0, 8) == after) << name;
  std::vector<std::string> lines = Lines(ReadBinaryFile(dir.File(name)));
  ASSERT_EQ(2u, lines.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kDayLine)) << lines[0];
  // The date inside the line joins to the same eight digits as the file name.
  EXPECT_EQ(name.substr(0, 8), m[1].str() + m[2].str() + m[3].str());
  EXPECT_EQ("first message", m[4].str());
  ASSERT_TRUE(std::regex_match(lines[1], m, kDayLine)) << lines[1];
  EXPECT_EQ("second\tmessage", m[4].str());
}

TEST(DayLog, ErrorsGoToTheErrFile) {
  TempDir dir;
  WriteError("Host IP or Port ID is invalid!", dir.path().c_str());
  // true as the third argument sends this line to the same .err file.
  WriteLog("also an error", dir.path().c_str(), true);
  const std::string name = OnlyDayFile(dir.path());
  EXPECT_EQ(".err", name.substr(8));
  std::string text = ReadBinaryFile(dir.File(name));
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(2u, lines.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kDayLine));
  EXPECT_EQ("Host IP or Port ID is invalid!", m[4].str());
  // The file ends with a line feed after its last line.
  EXPECT_EQ('\n', text.back());
}

TEST(DayLog, MessageEndingInNewlineLeavesAnEmptyLine) {
  TempDir dir;
  WriteLog("ends with newline\n", dir.path().c_str());
  std::string text = ReadBinaryFile(dir.File(OnlyDayFile(dir.path())));
  ASSERT_GE(text.size(), 2u);
  // The message is 17 characters; with its own line feed and the one that is added, the file ends
  // in these 19 bytes.
  EXPECT_EQ("ends with newline\n\n", text.substr(text.size() - 19));
}

// The working directory is changed to a fresh folder for each case, as the
// relative directories are resolved against it.
class DayLogInWorkDir : public ::testing::Test {
 protected:
  // Stops the case before relative directories such as "logs" are resolved against some other
  // folder.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  orvik_test::ScopedWorkDir dir_;
};

TEST_F(DayLogInWorkDir, SeparatorAddedOnlyWhenMissing) {
  std::filesystem::create_directory("logs");
  WriteLog("without slash", "logs");
  WriteLog("with slash", "logs/");
  WriteLog("absolute", (dir_.path() + "/logs").c_str());
  std::vector<std::string> files = DayFiles("logs");
  // The names without a slash, with a slash and as an absolute path all resolve to the same day
  // file.
  ASSERT_EQ(1u, files.size()) << "all three name the same file";
  std::vector<std::string> lines = Lines(ReadBinaryFile("logs/" + files[0]));
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("without slash"));
  EXPECT_NE(std::string::npos, lines[1].find("with slash"));
  EXPECT_NE(std::string::npos, lines[2].find("absolute"));

  // A trailing backslash is a separator already: on POSIX the file lands
  // beside, named "logs\YYYYMMDD.log"; on Windows it is the day file in logs.
  WriteLog("backslash", "logs\\");
  if (orvik_test::kBackslashSeparates) {
    ASSERT_EQ(1u, DayFiles("logs").size());
    EXPECT_NE(std::string::npos,
              ReadBinaryFile("logs/" + files[0]).find("]\tbackslash\n"));
    return;
  }
  bool found = false;
  for (const auto &entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    // The pattern matches a literal backslash inside the file name.
    if (std::regex_match(name, std::regex(R"(logs\\\d{8}\.log)"))) {
      found = true;
      EXPECT_NE(std::string::npos, ReadBinaryFile(name).find("]\tbackslash\n"));
    }
  }
  EXPECT_TRUE(found);
  // The logs folder still holds only its one day file.
  EXPECT_EQ(1u, DayFiles("logs").size());
}

TEST_F(DayLogInWorkDir, MissingDirectoryPrintsLineAndWarning) {
  // Captures standard output, where the line and a warning go when the day file cannot be opened.
  orvik_test::FdCapture out(1);
  WriteError("lost message", "no_such_dir");
  WriteLog("second lost", "no_such_dir/", false);
  std::string text = out.Finish();
  std::vector<std::string> lines = Lines(text);
  // Each call prints two lines: the stamped line with a space instead of a tab, then the warning
  // ending in "\r".
  ASSERT_EQ(4u, lines.size()) << text;
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] lost message)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Cannot write log file no_such_dir/\d{8}\.err!\r)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Cannot write log file no_such_dir/\d{8}\.log!\r)")))
      << lines[3];
  // A missing folder is not created.
  EXPECT_FALSE(std::filesystem::exists("no_such_dir"));
}

TEST(StreamLog, WritesOneLineWithBlankSeparator) {
  TempDir dir;
  FILE *fp = fopen(dir.File("stream.txt").c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  // The stream variant separates the stamp and the message with a space, not a tab.
  WriteLog(fp, "to the stream");
  WriteLog(fp, "again");
  // Not closed by WriteLog: still writable.
  EXPECT_GT(fputs("tail\n", fp), -1);
  fclose(fp);
  std::vector<std::string> lines = Lines(ReadBinaryFile(dir.File("stream.txt")));
  ASSERT_EQ(3u, lines.size());
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ("to the stream", m[1].str());
  ASSERT_TRUE(std::regex_match(lines[1], m, line));
  EXPECT_EQ("again", m[1].str());
  EXPECT_EQ("tail", lines[2]);
}

TEST(StreamLog, NullStreamPrintsLineAndWarning) {
  orvik_test::FdCapture out(1);
  // The cast selects the stream overload of WriteLog.
  WriteLog(static_cast<FILE *>(nullptr), "nowhere to go");
  std::string text = out.Finish();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] nowhere to go\nCannot write log file!\r\n)")))
      << text;
}

// Eight threads each append 200 lines; every line must arrive whole, and each thread's lines must
// keep their order.
TEST(DayLogConcurrent, WholeLinesFromManyThreads) {
  TempDir dir;
  const int kThreads = 8;
  const int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(100, static_cast<char>('a' + t)),
                 dir.path().c_str());
    });
  }
  for (std::thread &t : threads) t.join();
  std::vector<std::string> lines = Lines(ReadBinaryFile(dir.File(OnlyDayFile(dir.path()))));
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
  std::vector<int> next(kThreads, 0);
  // The 19 characters in brackets are the date and time stamp.
  const std::regex line(R"(\[[-0-9: ]{19}\]\tthread (\d+) line (\d+) ([a-z]+))");
  for (const std::string &l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    int t = std::stoi(m[1].str());
    // next[t] holds the line number expected next from thread t.
    EXPECT_EQ(next[t]++, std::stoi(m[2].str())) << "lines of one thread keep their order";
    EXPECT_EQ(std::string(100, static_cast<char>('a' + t)), m[3].str());
  }
}

}  // namespace
