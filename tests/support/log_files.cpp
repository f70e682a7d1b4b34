/*
 * Finds day files, named by eight digits and .log or .err, and reads back what was appended to
 * them. LogWatch records each matching file's size when built. NewLines then reads every matching
 * file from that offset, or from the start for a file that was not there then. NewMessages joins
 * those lines into timestamped messages, and ScopedLogPath swaps the global log folder for its
 * lifetime.
 */
#include "log_files.h"

#include <time.h>

#include <filesystem>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "Global.h"
#include "UtilityPlatform.h"
#include "test_paths.h"

namespace orvik_test {

std::string TodayStamp() {
  struct tm t;
  orvik_platform::LocalTime(time(nullptr), &t);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

std::string TodayFile(const std::string &ext) { return TodayStamp() + ext; }

std::vector<std::string> DayFiles(const std::string &dir) {
  // regex_match needs the whole name to match, so a name with anything before the digits or after
  // the extension is skipped.
  static const std::regex kDayFile("[0-9]{8}\\.(log|err)");
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a missing or unreadable directory yields no names instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, kDayFile)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing '\n' adds no empty last line, while "a\n\nb" gives "a", "" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

LogWatch::LogWatch(std::string dir, std::string ext)
    : dir_(std::move(dir)), ext_(std::move(ext)) {
  for (const std::string &name : DayFiles(dir_)) {
    // Only files ending in ext are recorded, so a watch for ".log" ignores ".err" files and their
    // growth.
    if (name.size() > ext_.size() && name.compare(name.size() - ext_.size(), ext_.size(), ext_) == 0)
      sizes_[name] = std::filesystem::file_size(dir_ + "/" + name);
  }
}

std::vector<std::string> LogWatch::NewLines() const {
  std::vector<std::string> lines;
  for (const std::string &name : DayFiles(dir_)) {
    if (name.size() <= ext_.size() || name.compare(name.size() - ext_.size(), ext_.size(), ext_) != 0)
      continue;
    std::string text = ReadBinaryFile(dir_ + "/" + name);
    auto it = sizes_.find(name);
    size_t from = it == sizes_.end() ? 0 : it->second;
    // min keeps substr from throwing when a file is now shorter than its recorded size; such a
    // file then yields no lines.
    for (std::string &line : Lines(text.substr(std::min(from, text.size()))))
      lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> LogWatch::NewMessages() const {
  static const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\t(.*))");
  std::vector<std::string> messages;
  for (const std::string &line : NewLines()) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      messages.push_back(m[1].str());
    } else if (messages.empty()) {
      ADD_FAILURE() << "day-file line without a timestamp: " << line;
    } else {
      messages.back() += "\n" + line;
    }
  }
  return messages;
}

ScopedLogPath::ScopedLogPath(const std::string &dir) : saved_(g_sLogPath) {
  g_sLogPath = dir;
}

ScopedLogPath::~ScopedLogPath() { g_sLogPath = saved_; }

}  // namespace orvik_test
