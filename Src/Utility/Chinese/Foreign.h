// Transliterated foreign names: whether a word may be a foreign personal name
// written in Chinese characters (约翰·史密斯, 伊万诺夫), and which
// transliteration system it follows.
//
// Three constant character sets (GB2312) score a word by how many of its
// characters each set counts (GetCharCount of CharClass.h):
//   0: Western names, beginning with the name separators · and ―;
//   1: Russian names (among them 娃, 耶, 捷, 察, which set 0 lacks);
//   2: Japanese names (among them 田, 藤, 崎, 樱, 浜, 濑).
// CC_Find reports a member only at its first occurrence, so some members are
// never counted: 丝 文 夏 辛 伊 雍 治 赖 逊 芙 迦 in set 0 and 敬 未 夏 植 in set 2.
// ASCII characters are never members.
//
// `sWord` is a NUL-terminated byte string and is not changed. All functions
// are reentrant, keep no state and allocate nothing.
#ifndef ORVIK_UTILITY_FOREIGN_H
#define ORVIK_UTILITY_FOREIGN_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// The number (0, 1 or 2) of the set that counts most characters of `sWord`.
// Ties go to the lower number; a word no set counts is type 0.
UTILITY_API int GetForeignType(const char *sWord);

// The largest of the three sets' counts for `sWord`.
UTILITY_API size_t GetForeignCharCount(char *sWord);

// True when one set counts every character: twice the largest count equals
// the byte length. The empty word qualifies.
UTILITY_API bool IsAllForeign(char *sWord);

// True when the word may be a transliterated name: any word longer than two
// bytes; a word of one two-byte character only when a set counts it; the
// empty word and a one-byte word always.
UTILITY_API bool IsForeign(char *sWord);

#endif  // ORVIK_UTILITY_FOREIGN_H
