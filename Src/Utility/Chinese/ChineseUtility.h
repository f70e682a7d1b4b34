// GB2312 Chinese text analysis: lead header of the Chinese domain.
//
// Conventions of every function in this folder:
// - Text: NUL-terminated byte strings in ASCII or GB2312 (a few constant sets
//   also hold GBK characters outside GB2312). A byte with its high bit set
//   starts a two-byte character when a second byte follows; otherwise a byte
//   is a character by itself. The character rules are those of CharClass.h.
// - Lengths and offsets count bytes; a length argument of 0 stands for the
//   whole string.
// - Ownership: functions write into the caller's buffers (each states the
//   room it needs) and allocate nothing that outlives the call, except the
//   code-table generators, which write the files they are given.
// - Thread safety: reentrant; no shared state.
#ifndef ORVIK_UTILITY_CHINESE_CHINESEUTILITY_H
#define ORVIK_UTILITY_CHINESE_CHINESEUTILITY_H

#include "CharClass.h"
#include "ChineseNum.h"
#include "CodeTable.h"
#include "DayYear.h"
#include "Foreign.h"
#include "PlaceSuffix.h"
#include "Sentence.h"

#endif  // ORVIK_UTILITY_CHINESE_CHINESEUTILITY_H
