/*
 * Implements test_platform.h for Windows. Temporary folders get random letter names, and GBK/UTF-8
 * conversion goes through UTF-16 with the Win32 code-page calls. UTC times are counted out year by
 * year. Stubs report each POSIX-only facility as unavailable: links, address-space limits, segment
 * counts and unprivileged runs.
 */
#include <winsock2.h>
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "test_platform.h"

namespace orvik_test {

const int kShutdownBoth = SD_BOTH;

std::string MakeTempDir(const std::string &pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  // A name that already exists gives false with no error and another is tried; any other error
  // ends the search, as do 100 misses.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = pattern;
    // The last six characters become letters or digits; sizeof kLetters - 1 drops the terminating
    // NUL, leaving 36 choices each.
    for (size_t i = path.size() - 6; i < path.size(); ++i)
      path[i] = kLetters[pick() % (sizeof kLetters - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
    if (ec) return std::string();
  }
  return std::string();
}

namespace {

UINT CodePage(const char *sEncoding) {
  // Any name other than exactly "UTF-8" is taken as GBK.
  return std::string(sEncoding) == "UTF-8" ? CP_UTF8 : 936;  // 936: GBK
}

}  // namespace

bool ConvertText(const char *to, const char *from, const std::string &in,
                 std::string *pOut, size_t *pnFailedAt) {
  *pnFailedAt = in.size();
  pOut->clear();
  // Empty input is handled first because both conversion calls reject a zero length by returning
  // 0, which would read as failure.
  if (in.empty()) return true;
  const int nIn = static_cast<int>(in.size());
  // The first call, with no buffer, returns the UTF-16 length; MB_ERR_INVALID_CHARS makes an
  // invalid byte fail the call instead of becoming a replacement character.
  const int nWide = MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(), nIn,
                                        nullptr, 0);
  // The failing offset is not known here, so *pnFailedAt stays in.size().
  if (nWide <= 0) return false;
  std::wstring wide(static_cast<size_t>(nWide), L'\0');
  MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(), nIn, wide.data(), nWide);
  // With no flags, a character the target page lacks becomes a default character instead of
  // failing the call.
  const int nOut = WideCharToMultiByte(CodePage(to), 0, wide.data(), nWide, nullptr, 0,
                                       nullptr, nullptr);
  if (nOut <= 0) return false;
  pOut->assign(static_cast<size_t>(nOut), '\0');
  WideCharToMultiByte(CodePage(to), 0, wide.data(), nWide, pOut->data(), nOut, nullptr, nullptr);
  return true;
}

int DataSegmentsIn(SOCKET) { return -1; }

const bool kBackslashSeparates = true;
const bool kCanRemoveOpenFile = false;
const bool kUnderEmulator = false;  // Wine is not one
const bool kCanLimitAddressSpace = false;

bool LimitAddressSpace(size_t) { return false; }

const bool kLongPathsWork = false;
const bool kTzTakesDaylightRules = false;

bool MakeFolder(const std::string &path) { return _mkdir(path.c_str()) == 0; }

const bool kCanMakeSymlinks = false;

bool MakeSymlink(const std::string &, const std::string &) { return false; }

bool EntryExists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// 4096 is the pipe's buffer size; _O_BINARY keeps bytes untranslated.
bool MakePipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY) == 0; }

void IgnoreBrokenPipes() {}

void SetEnvironment(const char *name, const char *value) {
  _putenv_s(name, value != nullptr ? value : "");  // "" removes it
}

// _mkgmtime covers 1970 to 3000 only: the date is counted out year by year
// (the fields of *pTm are left as they are).
time_t UtcTime(struct tm *pTm) {
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  auto isLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Months are summed so that an out-of-range tm_mon carries into the year. Example: tm_year 124
  // with tm_mon 13 gives 1501 months, year 2025, month 1 (February).
  const int64_t nMonths = static_cast<int64_t>(pTm->tm_year) * 12 + pTm->tm_mon;
  // Floor division for negative counts: -1 (December 1899) gives (-1 - 11) / 12 = -1, year 1899,
  // month 11.
  const int64_t nYear = 1900 + (nMonths >= 0 ? nMonths / 12 : (nMonths - 11) / 12);
  const int nMonth = static_cast<int>(nMonths - (nYear - 1900) * 12);
  int64_t nDays = 0;
  // Days from 1970 to the start of nYear, counted forward; the next loop counts backward for years
  // before 1970. Only one of the two loops runs.
  for (int64_t y = 1970; y < nYear; ++y) nDays += isLeap(y) ? 366 : 365;
  for (int64_t y = nYear; y < 1970; ++y) nDays -= isLeap(y) ? 366 : 365;
  // The leap day counts only after February, and tm_mday starts at 1. Days, hours, minutes and
  // seconds out of range need no normalising: they simply add to the count.
  nDays += kDaysBefore[nMonth] + (nMonth > 1 && isLeap(nYear) ? 1 : 0) + pTm->tm_mday - 1;
  // Example: 2 January 1970 at 00:00:01 gives 1 * 86400 + 1 = 86401.
  return static_cast<time_t>(nDays * 86400 + static_cast<int64_t>(pTm->tm_hour) * 3600 +
                             static_cast<int64_t>(pTm->tm_min) * 60 + pTm->tm_sec);
}

// Permission bits do not stop a Windows process from reading a file.
bool CanRunAsUnprivilegedUser() { return false; }

const int kCannotDropPrivileges = 255;

// Always -1, the code for no child having run.
int RunAsUnprivilegedUser(const std::function<int()> &) { return -1; }

}  // namespace orvik_test
