// Filter values: a typed value in one 8-byte slot (passed as double*
// whatever it holds), read from text, written as text, compared, and looked
// up in an array of slots 8 bytes apart.
//
// The type code says how the slot is read:
//   code   kind                         slot bytes  text form
//   3      signed 64-bit integer        all 8       decimal ("%lld")
//   4      time_t, local time           all 8       str2time / time2str
//   5      32-bit float                 first 4     "%f" (six decimals)
//   7      64-bit double                all 8       "%lf" (six decimals)
//   2 and every other code: signed 32-bit integer, first 4, "%d"
// "First 4" are the four bytes at the slot's lowest address; after reading
// from text the other four are zero.
//
// Texts are ASCII. Text written by filter_data2str goes into the caller's
// buffer, which must hold FILTER_TEXT_MAX(type) bytes (12 for the 32-bit
// codes, 21 for code 3, 20 for code 4, 48 for code 5, 318 for code 7).
// Nothing here keeps state; every function is reentrant (code 4 follows the
// process's time zone, see DateTime.h).
#ifndef ORVIK_UTILITY_TIME_FILTERVALUE_H
#define ORVIK_UTILITY_TIME_FILTERVALUE_H

#include "../UtilityExport.h"

// Room filter_data2str needs for a value of the type code, NUL included.
#define FILTER_TEXT_MAX(type) \
  ((type) == 3 ? 21 : (type) == 4 ? 20 : (type) == 5 ? 48 : (type) == 7 ? 318 : 12)

// Reads pValue into the slot by the type code and returns data. All 8 bytes
// are zeroed first; one leading double quote is skipped; a null or empty
// text, or one where no number of the kind can be read, leaves 0. Leading
// white space is skipped and reading stops at the first byte that cannot
// continue the number (a closing quote, say). Integers beyond their kind's
// range are held at its smallest or largest value. Code 4 stores str2time of
// the text: -1 (and that function's error line) for a malformed date.
UTILITY_API void *str2filter_data(const char *pValue, double *data, int type);

// Writes the slot's value as text by the type code into sValue and returns
// sValue: 1.5 as code 5 gives "1.500000"; code 4 gives the slashed
// date-time, or "NULL" for a time that cannot be written.
// REQUIRES: sValue has room for FILTER_TEXT_MAX(type) bytes.
UTILITY_API char *filter_data2str(double *data, char *sValue, int type);

// Compares two slots as the code's kind: -1 when the first is less, 0 when
// they are equal, 1 otherwise (for floats and doubles a NaN on either side
// gives 1).
UTILITY_API int filter_data_cmp(double *data1, double *data2, int type);

// Compares two texts. Codes 2, 3, 5 and 7: both are read with
// str2filter_data and compared as above (a null text reads as 0). Every
// other code, 4 included: the texts themselves, byte by byte like strcmp
// (negative, zero or positive); dates are thus compared as written. A null
// text sorts before every text, the empty one included; two null texts are
// equal.
UTILITY_API int filter_data_cmp(const char *data1, const char *data2, int type);

// Whether some slot among the first nSize of pIDList compares equal to nID
// (a linear search; the array need not be sorted). False when nSize is 0 or
// negative, or pIDList is null.
UTILITY_API bool IsExists(double *nID, double *pIDList, int nSize, int type);

#endif  // ORVIK_UTILITY_TIME_FILTERVALUE_H
