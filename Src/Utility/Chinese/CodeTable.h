// GB2312 code-table generators: text files listing every two-byte code of a
// range, one line per code, written as "%c%c,%d,%d\n" from (lead, trail,
// lead, trail): the two raw bytes, a comma, the lead byte in decimal, a
// comma, the trail byte in decimal and a line feed, 11 bytes a line. Lines
// run in ascending lead byte, then trail byte 0xA1 to 0xFE; codes GB2312
// leaves unassigned are listed too.
//
// Both create or truncate sFileName. They return true once the whole table
// is written and the file closed; false when sFileName is null, the file
// cannot be opened (nothing is created then) or a write or the close fails
// (a partial file is then left behind). Reentrant for different file names;
// calls on the same file must not overlap.
#ifndef ORVIK_UTILITY_CODETABLE_H
#define ORVIK_UTILITY_CODETABLE_H

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Chinese characters: lead bytes 0xB0 to 0xFE, 79 x 94 = 7426 lines.
UTILITY_API bool CC_Generate(const char *sFileName);

// The whole double-byte area: lead bytes 0xA1 to 0xFE, 94 x 94 = 8836 lines.
UTILITY_API bool GB2312_Generate(char *sFileName);

#endif  // ORVIK_UTILITY_CODETABLE_H
