// Helpers for tests that check day log files.
#ifndef ORVIK_TEST_LOG_FILES_H
#define ORVIK_TEST_LOG_FILES_H

#include <map>
#include <string>
#include <vector>

namespace orvik_test {

// Local date as "YYYYMMDD" now.
std::string TodayStamp();
// Name of today's day file with extension ext: "YYYYMMDD" + ext.
std::string TodayFile(const std::string &ext);

// Names of the day files (8 digits + ".log" or ".err") in dir.
std::vector<std::string> DayFiles(const std::string &dir);

// Splits text into lines without their '\n'.
std::vector<std::string> Lines(const std::string &text);

// Notes the sizes of the day files with extension ext (".log" / ".err") in
// dir, so that NewLines() returns only what was appended since. Works across
// midnight (a new day file counts from its start).
class LogWatch {
 public:
  LogWatch(std::string dir, std::string ext);
  std::vector<std::string> NewLines() const;
  // The messages of the lines appended since, without their bracketed time
  // and tab. A line without a timestamp continues the message before it (a
  // message holding or ending in a line feed); a test failure when the first
  // line has no timestamp.
  std::vector<std::string> NewMessages() const;

 private:
  std::string dir_;
  std::string ext_;
  std::map<std::string, size_t> sizes_;
};

// Points the process's default log folder (g_sLogPath, fixed at the first log
// line of the process) at dir while the object lives, then puts back the one
// it had. Only while no other thread logs.
class ScopedLogPath {
 public:
  explicit ScopedLogPath(const std::string &dir);
  ~ScopedLogPath();
  ScopedLogPath(const ScopedLogPath &) = delete;
  ScopedLogPath &operator=(const ScopedLogPath &) = delete;

 private:
  std::string saved_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_LOG_FILES_H
