// Similarity of short strings and lookups in sorted word lists.
//
// Text is a NUL-terminated byte string (ASCII or GB2312); only ComputeSim
// reads characters (one or two bytes, Getchar of CharClass.h), the rest
// compare bytes. A word list is the caller's array of pointers to
// NUL-terminated strings, never changed here; entries and search strings
// must be non-null. BinaryPrefixSearch and MaxMatching need the list in
// ascending strcmp order (bytes as unsigned values), BinarySearch in
// ascending order ignoring ASCII case; IsExists needs no order. Indexes of
// the prefix searches are signed 64-bit, -1 when nothing is found.
//
// Thread safety: pure functions apart from the caller's output parameter;
// any number of threads may search one shared read-only list.
#ifndef ORVIK_UTILITY_SIMILARITY_H
#define ORVIK_UTILITY_SIMILARITY_H

#include <cstddef>
#include <cstdint>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Similarity of sStr1 to sStr2 (not symmetric); 1.0 for strings equal
// ignoring ASCII case; L1 / L2 (byte lengths) when sStr1 occurs in sStr2.
// Otherwise each character of sStr1 scores 1.0 per byte when found right
// after the previous match position in sStr2, 0.9 when found further on,
// 0.6 when it occurs only before it; the result is S * S / (L1 * L2) and
// can exceed 1.0 when a repeated character matches one place twice.
// Null or empty arguments: both absent or both empty give 1.0, an absent or
// empty sStr1 gives 0.5, an absent or empty sStr2 (only) gives 0.0.
UTILITY_API double ComputeSim(const char *sStr1, const char *sStr2);

// Number of leading bytes the two strings share (may end inside a two-byte
// character).
UTILITY_API size_t MaxPrefix(const char *sWord1, const char *sWord2);

// Among the entries nStartPos..nEndPos (both included) of pWordList that
// begin with the first nWordLen bytes of sWord, the index of a shortest one:
// found by binary search, then the equal neighbours are walked left and
// right, so equally short entries go to the probe, then the nearest on the
// left, then the nearest on the right. -1 when there is none, when the range
// is empty, or when pWordList is null.
// REQUIRES: nEndPos lies inside the list.
UTILITY_API std::int64_t BinaryPrefixSearch(const char *sWord, size_t nWordLen, const char **pWordList,
                                            size_t nStartPos, size_t nEndPos);

// Byte length of the longest entry of the list (nListSize entries) that is a
// prefix of sLine, storing its index in *pRuleId; 0 and -1 when no entry is.
// When the list holds that entry more than once, the index is the one
// BinaryPrefixSearch gives for it over the whole list. A null or empty list
// gives 0 and -1. Each byte of the match costs a few binary searches that
// compare one byte per step: logarithmic in the list size, whatever the
// length of the entries.
UTILITY_API size_t MaxMatching(const char *sLine, const char **pWordList, size_t nListSize,
                               std::int64_t *pRuleId);

// Index of an entry equal to sVal ignoring ASCII case (whichever the binary
// search meets first), or -1 (also for nTableLen 0 or less).
UTILITY_API int BinarySearch(const char *sVal, const char **sTable, int nTableLen);

// Whether one of the first nSize entries equals sElement exactly (false for
// nSize 0 or less).
UTILITY_API bool IsExists(const char *sElement, const char **pList, int nSize);

#endif  // ORVIK_UTILITY_SIMILARITY_H
