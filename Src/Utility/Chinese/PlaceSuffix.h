// Place-name suffix split: a Chinese place name or geographical term into its
// stem and its generic suffix (青藏高原 -> 青藏 + 高原, 泰山 -> 泰 + 山).
#ifndef ORVIK_UTILITY_PLACESUFFIX_H
#define ORVIK_UTILITY_PLACESUFFIX_H

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Splits `sWord` (NUL-terminated GB2312, not changed) at its suffix. The
// suffixes of two to four characters (半岛, 城市, 高速公路, 自治区, ...) are tried
// first, in a fixed order, so 北京城市 gives 城市 and 京津高速公路 gives 高速公路;
// only when none ends the word is its last character tried against the
// one-character suffixes (山, 市, 村, 路, ...).
// `sWordRet` receives the stem (possibly empty: 山 alone gives "" + 山) and
// `sPostfix` the suffix, or "" when the word has none (also for words shorter
// than two bytes); both are NUL-terminated. The suffix is cut from the end by
// bytes. `sWordRet` may be `sWord` itself.
// REQUIRES: `sWordRet` has room for strlen(sWord) + 1 bytes, `sPostfix` for 9.
// Always returns true. Reentrant; the tables are constant.
UTILITY_API bool PostfixSplit(const char *sWord, char *sWordRet, char *sPostfix);

#endif  // ORVIK_UTILITY_PLACESUFFIX_H
