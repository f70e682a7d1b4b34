// Pins the process's time zone for date tests, and computes expected times
// without the local-time conversions under test.
#ifndef ORVIK_TEST_TIME_ZONE_H
#define ORVIK_TEST_TIME_ZONE_H

#include <stdlib.h>
#include <time.h>

#include <string>

#include "test_platform.h"

namespace orvik_test {

// Sets TZ (and tzset) while the object lives, then puts back the old value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char *tz) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    SetEnvironment("TZ", tz);
    tzset();
  }
  ~ScopedTimeZone() {
    SetEnvironment("TZ", had_ ? saved_.c_str() : nullptr);
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone &) = delete;
  ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// The time_t of a wall-clock time in a zone nOffsetHours east of UTC (fields
// may be out of range: they are normalised).
inline time_t WallTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                       int nOffsetHours) {
  struct tm t = {};
  t.tm_year = nYear - 1900;
  t.tm_mon = nMonth - 1;
  t.tm_mday = nDay;
  t.tm_hour = nHour;
  t.tm_min = nMinute;
  t.tm_sec = nSecond;
  return UtcTime(&t) - static_cast<time_t>(nOffsetHours) * 3600;
}

// The zone of most date tests: China Standard Time, UTC+8, no daylight
// saving (a POSIX TZ text, so no zone database is needed).
constexpr const char *kChinaTime = "CST-8";
constexpr int kChinaOffset = 8;

}  // namespace orvik_test

#endif  // ORVIK_TEST_TIME_ZONE_H
