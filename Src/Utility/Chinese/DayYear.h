// Day and year numbers: whether a number token of Chinese or mixed text can
// stand for a day of the month or for a year. These are heuristics on byte
// lengths and numeral counts (CharClass.h, ChineseNum.h), not parsers.
//
// Tokens are NUL-terminated GB2312 byte strings; a length of 0 stands for the
// whole string. REQUIRES: an explicit length does not exceed the string. A
// length that is negative as a signed 32-bit number is rejected (false).
// Both functions are reentrant and keep no state.
#ifndef ORVIK_UTILITY_DAYYEAR_H
#define ORVIK_UTILITY_DAYYEAR_H

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Whether the first `nLen` bytes of `sNum` can be a day number: up to three
// two-byte day numerals (零一 ... 十, 壹 ... 玖, ０ ... ９) making up the whole
// token, as in 二十三 or ３１; or one or two ASCII digits. Because the numeral
// count is compared with half the byte length, any one-byte token, a numeral
// followed by one ASCII byte, and the empty token pass too.
UTILITY_API bool IsDayTime(const char *sNum, unsigned int nLen);

// Whether the first `length` bytes of `sNum` can be a year number, tried in
// this order:
//   1. longer than two bytes and made of year numerals (零 ○ 〇 ０ 一 ... 九,
//      壹 ... 玖; not 十): 一九九八, 二〇〇八, 零八;
//   2. all single bytes and four of them (1998, also abcd), or two whose
//      first byte is above '4' (50 to 99);
//   3. a number in digits (IsAllNum) of six or more bytes, or of four bytes
//      beginning with ５ to ９ (full-width ９８);
//   4. eight bytes holding exactly two of 千 仟 零 〇 ○ (二千零八);
//   5. 千 or 仟 alone.
UTILITY_API bool IsYearTime(const char *sNum, int length);

#endif  // ORVIK_UTILITY_DAYYEAR_H
