// Chinese numerals and number words.
//
// Texts are NUL-terminated GB2312 byte strings; where a length is taken it
// bounds the scan and 0 stands for the whole string (REQUIRES: an explicit
// length does not exceed the string). Characters are recognised with the
// character set rules of CharClass.h (CC_Find). Every function is reentrant
// and keeps no state; nothing is allocated.
#ifndef ORVIK_UTILITY_CHINESENUM_H
#define ORVIK_UTILITY_CHINESENUM_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// The digit of one Chinese numeral character: 零 and ○ give "0", 一 and 壹 "1",
// 二, 两 and 贰 "2", ... 九 and 玖 "9"; 十, 百, 千 and 万 give the empty string.
// The formal 伍, 陆, 柒 and 捌 are not numerals here.
// `sChineseNum` is looked up whole in the map string, so it is meant to be one
// character; a longer argument whose bytes occur in the map unchanged yields
// the digit of the position where it begins (二两 gives "2").
// Returns true and stores the digit (or "") in `sNum`; returns false with
// `sNum` empty when the argument is not in the map (also for "").
// REQUIRES: `sNum` has room for 2 bytes.
UTILITY_API bool ChineseNum2Digit(const char *sChineseNum, char *sNum);

// The digits of every character of `sChineseNum`, converted one character at
// a time with ChineseNum2Digit and appended to `sNum` (emptied first): 二十三
// gives "23", 一百零五 "105", 二零零八 "2008". Returns true when every character
// converted (the empty string gives true and ""); false at the first character
// that is not a numeral, with `sNum` holding the digits before it. ASCII
// characters never convert.
// REQUIRES: `sNum` has room for one byte per character plus one.
UTILITY_API bool ChineseNumStr2Digit(const char *sChineseNum, char *sNum);

// Whether the first `nLen` bytes of `sWord` (0: all) form a Chinese numeral
// expression: two-byte characters from the numeral set (零○一二两三 ... 十廿百千
// 万亿, the formal numerals, 拾佰仟兆, the separators ∶・．／ and 点几上成), with
// 数 or 第 allowed as the first character and the infix 分之 anywhere
// (三分之一, 第一, 数十, 成千上万). The scan steps two bytes at a time, so an ASCII
// byte at an even offset makes the result false. The empty word is accepted.
UTILITY_API bool IsAllChineseNum(char *sWord, size_t nLen);

// Whether the first `nLen` bytes of `sString` (0: all) form a number in
// digits: an optional sign (+ - ± ― ＋ 第); full-width digits with at most one
// separator (. / ∶ ・ ． ／) and more full-width digits; ASCII digits with at
// most one separator and more ASCII digits; then either one percent sign
// (% ％ ‰) or a run of magnitude units (百千万亿佰仟兆). A separator is never
// the first character. Accepts "", "+", 第5, 3., 50％, 5百万, ３.5, １２∶３０;
// rejects .5, 3..5, 12:30, 1,000, 5万5, 5%万, 第五.
UTILITY_API bool IsAllNum(unsigned char *sString, size_t nLen);

#endif  // ORVIK_UTILITY_CHINESENUM_H
