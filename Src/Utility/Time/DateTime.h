// Date and time: between calendar times (time_t) and the library's fixed
// date texts, and today's date as a number or a text.
//
// Everything is in the process's local time zone, through the reentrant
// local-time conversion and mktime. Date texts are ASCII with zero-padded
// fields, the full year and months counted from 1:
//   dashed date-time   "2024-01-31 08:05:09"  formatDateTime, getDateTime
//   slashed date-time  "2024/01/31 08:05:09"  time2str
//   compact date       "20240131"             getCurDateString
// The date number is year * 10000 + month * 100 + day (20240131).
//
// Ownership: texts are returned by value, except time2str, which writes into
// the caller's buffer. Thread safety: no state of their own; every function
// may be called from several threads at once, as long as nobody changes the
// time zone setting (TZ) meanwhile.
#ifndef ORVIK_UTILITY_TIME_DATETIME_H
#define ORVIK_UTILITY_TIME_DATETIME_H

#include <ctime>
#include <string>

#include "../UtilityExport.h"

// Room time2str needs: a slashed date-time of a four-digit year and its NUL.
#define TIME2STR_SIZE 20

// The local time that strDateStr names: a date "Y-M-D" or "Y/M/D", then
// optionally a time "h", "h:m" or "h:m:s" after a blank (or, when the text
// has no blank after the date, an underscore). Lenient, and that is its
// contract:
// - every number is read like atoi (leading white space, optional sign,
//   digits up to the first non-digit, 0 where no digit stands); no field is
//   checked against its range, and mktime normalises them (month 13 is
//   January of the next year, day 0 the last day of the month before);
// - the separator is "-" when the text holds a "-" anywhere (also after the
//   date), else "/"; both date separators must be that character;
// - the year is taken as written: "24-1-31" is the year 24, not 2024;
// - whatever follows the numbers it reads (a fraction, a zone name, a "T"
//   and a time) is ignored; daylight saving is decided by the C library.
// Results: 0 for a null or empty text (nothing logged); -1 for a text with
// no separator or only one of its kind, after writing
// "strDateStr[<text>] err \n" to the day's .err file (a text longer than
// 1005 bytes is cut in that line, so the line stays within 1023 bytes);
// -1 without a log line for a date mktime cannot represent, or a number
// beyond the range of int.
UTILITY_API time_t str2time(const char *strDateStr);

// Writes the slashed date-time of timeData into strDateStr and returns it.
// Years below 1000 take four characters with their zeros, and a sign
// before 0 ("-001/11/30 00:00:00"). A time that cannot be converted to
// local time, or whose year is not between -999 and 9999 (its text would not
// fit), gives "NULL".
// REQUIRES: strDateStr has room for TIME2STR_SIZE bytes.
UTILITY_API char *time2str(const time_t &timeData, char *strDateStr);

// The dashed date-time of nTime (any year), or "" when nTime cannot be
// converted to local time.
UTILITY_API std::string formatDateTime(time_t nTime);

// formatDateTime of the current time.
UTILITY_API std::string getDateTime();

// The compact date of the current local day.
UTILITY_API std::string getCurDateString();

// The date number of the current local day; getCurDate and GetToday give the
// same value.
UTILITY_API unsigned int getCurDate();
UTILITY_API int GetToday();

#endif  // ORVIK_UTILITY_TIME_DATETIME_H
