// Searches and set operations over ascending lists of numbers (document
// identifiers and the like), and the choice of a run of pieces to merge.
//
// A sorted list is the caller's array or vector in ascending order;
// duplicates are allowed where a comment says so. A search that finds
// nothing gives -1. Lists out of order give unspecified but harmless
// results (nothing is read or written outside the containers).
//
// Thread safety: reentrant; each call works on the caller's containers only.
#ifndef ORVIK_UTILITY_SORTEDLIST_H
#define ORVIK_UTILITY_SORTEDLIST_H

#include <cstddef>
#include <vector>

#include "../UtilityExport.h"

// Index of an entry equal to nVal among the nTableLen entries of nTable
// (whichever equal entry the binary search meets first), or -1 (also for
// nTableLen 0 or less).
UTILITY_API int BinarySearch(int nVal, int *nTable, int nTableLen);

// The same over a vector of doubles, with exact equality (a NaN key is never
// found). Only the first 2^31 - 1 entries of a larger vector are searched.
UTILITY_API int BinarySearch(double nVal, std::vector<double> &vecTable);

// The first index whose entry is at least nDocID, or -1 when every entry is
// smaller (or the vector is empty): with the largest identifier of each
// consecutive segment in vecMaxDocID, the segment that holds nDocID.
UTILITY_API int LocateIndex(int nDocID, std::vector<int> &vecMaxDocID);

// Whether nVal1 is balanced against nVal2: nVal2 / 10 <= nVal1 <= nVal2 * 10
// (integer division; not symmetric).
UTILITY_API bool IsBalancedValue(size_t nVal1, size_t nVal2);

// The start index of the longest run of consecutive pieces that may be
// merged, with its number of pieces in nSize (ties: the earliest start). A
// run grows from its first piece while the next piece and the run's total
// stay within 0x3FFFFFFF bytes; with bBalanced the next piece must also be
// at most 0x13FFFFF bytes, or balanced against the run's smallest piece or
// against its total. With two or more lengths nSize is at least 1 (1: no two
// neighbours can merge); with fewer, the result and nSize are 0.
UTILITY_API int MergeSelect(std::vector<size_t> &vecLength, int &nSize, bool bBalanced);

// Appends to vecIntersectList (not cleared) every element p of vecPrevList
// for which p + nDist is in vecNextList, each element of either list taking
// part in at most one match. Returns the new size of vecIntersectList.
UTILITY_API size_t Intersection(std::vector<int> &vecPrevList, std::vector<int> &vecNextList, int nDist,
                                std::vector<int> &vecIntersectList);

// Removes from vecListA the elements vecListB also holds, one A element per
// B element (duplicates are removed one for one). Returns whether anything
// was removed.
UTILITY_API bool Not(std::vector<int> &vecListA, std::vector<int> &vecListB);

#endif  // ORVIK_UTILITY_SORTEDLIST_H
