// Date and time, filter values: lead header of the Time domain.
//
// Conventions of every function in this folder:
// - Text: date texts and filter value texts are ASCII byte strings.
// - Calendar time is time_t, always converted in the local time zone with the
//   reentrant conversions (the process's time zone setting applies).
// - Date numbers are year * 10000 + month * 100 + day.
// - Ownership: results are returned by value or written into the caller's
//   buffers; nothing is handed out for the caller to free.
// - Thread safety: reentrant; no shared state. Changing TZ while another
//   thread converts times is the caller's affair.
// - str2time's malformed-date line goes to the day's .err file (Files/Log.h).
#ifndef ORVIK_UTILITY_TIME_TIMEUTILITY_H
#define ORVIK_UTILITY_TIME_TIMEUTILITY_H

#include "DateTime.h"
#include "FilterValue.h"

#endif  // ORVIK_UTILITY_TIME_TIMEUTILITY_H
