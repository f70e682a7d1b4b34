// Date and time.
#include "DateTime.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "../UtilityPlatform.h"
#include "../Files/Log.h"

namespace {

// Longest input quoted in str2time's error line: the line was formed in
// 1024 bytes, "strDateStr[" and "] err \n" take 18 of them, the NUL one.
const size_t kQuotedInputMax = 1024 - 18 - 1;

// A number read like atoi, but without atoi's undefined overflow: beyond
// +-10^15 it stops growing, which is far outside every field's int range.
long long LenientNumber(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool bNegative = false;
  if (*s == '+' || *s == '-') bNegative = *s++ == '-';
  long long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (n < 1000000000000000LL) n = n * 10 + (*s - '0');
  return bNegative ? -n : n;
}

// Stores n - nBias in *pField when it fits an int.
bool SetField(long long n, long long nBias, int *pField) {
  const long long v = n - nBias;
  if (v < INT_MIN || v > INT_MAX) return false;
  *pField = static_cast<int>(v);
  return true;
}

void ReportBadDate(const char *strDateStr) {
  std::string sLine = "strDateStr[";
  sLine.append(strDateStr, strnlen(strDateStr, kQuotedInputMax));
  sLine += "] err \n";
  WriteError(sLine);
}

// The date and time fields that a text names, as read by the lenient rules.
struct DateFields {
  long long nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
};

// Reads the fields; false when the text has no separator or only one.
bool ReadDateFields(const char *s, DateFields *f) {
  const char *pSep = strchr(s, '-');
  if (pSep == nullptr) pSep = strchr(s, '/');
  if (pSep == nullptr) return false;
  f->nYear = LenientNumber(s);
  f->nMonth = LenientNumber(pSep + 1);
  const char *pSep2 = strchr(pSep + 1, *pSep);
  if (pSep2 == nullptr) return false;
  f->nDay = LenientNumber(pSep2 + 1);

  const char *pTime = strchr(pSep2 + 1, ' ');
  if (pTime == nullptr) pTime = strchr(pSep2 + 1, '_');
  if (pTime == nullptr) return true;
  f->nHour = LenientNumber(pTime + 1);
  const char *pColon = strchr(pTime + 1, ':');
  if (pColon == nullptr) return true;
  f->nMinute = LenientNumber(pColon + 1);
  pColon = strchr(pColon + 1, ':');
  if (pColon != nullptr) f->nSecond = LenientNumber(pColon + 1);
  return true;
}

// Local broken-down time of now; false when it cannot be had.
bool LocalNow(struct tm *pTm) { return orvik_platform::LocalTime(time(nullptr), pTm); }

int DateNumber(const struct tm &t) {
  return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

}  // namespace

time_t str2time(const char *strDateStr) {
  if (strDateStr == nullptr || strDateStr[0] == '\0') return 0;
  DateFields f;
  if (!ReadDateFields(strDateStr, &f)) {
    ReportBadDate(strDateStr);
    return -1;
  }
  struct tm t;
  memset(&t, 0, sizeof t);
  if (!SetField(f.nYear, 1900, &t.tm_year) || !SetField(f.nMonth, 1, &t.tm_mon) ||
      !SetField(f.nDay, 0, &t.tm_mday) || !SetField(f.nHour, 0, &t.tm_hour) ||
      !SetField(f.nMinute, 0, &t.tm_min) || !SetField(f.nSecond, 0, &t.tm_sec))
    return -1;
  t.tm_isdst = -1;  // the C library decides whether daylight saving applies
  return orvik_platform::MakeLocalTime(&t);
}

char *time2str(const time_t &timeData, char *strDateStr) {
  struct tm t;
  char sText[64];
  // Years -999 to 9999 fit the room; longer ones (five digits, or a sign
  // and four) would not, and give "NULL".
  if (orvik_platform::LocalTime(timeData, &t) &&
      snprintf(sText, sizeof sText, "%04d%s%02d%s%02d %02d:%02d:%02d", t.tm_year + 1900, "/",
               t.tm_mon + 1, "/", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec) < TIME2STR_SIZE) {
    memcpy(strDateStr, sText, strlen(sText) + 1);
  } else {
    memcpy(strDateStr, "NULL", 5);
  }
  return strDateStr;
}

std::string formatDateTime(time_t nTime) {
  struct tm t;
  if (!orvik_platform::LocalTime(nTime, &t)) return std::string();
  char sText[1024];
  snprintf(sText, sizeof sText, "%04lld-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900LL,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return sText;
}

std::string getDateTime() { return formatDateTime(time(nullptr)); }

std::string getCurDateString() {
  struct tm t;
  if (!LocalNow(&t)) return std::string();
  char sText[100];
  snprintf(sText, sizeof sText, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return sText;
}

unsigned int getCurDate() { return static_cast<unsigned int>(GetToday()); }

int GetToday() {
  struct tm t;
  return LocalNow(&t) ? DateNumber(t) : 0;
}
