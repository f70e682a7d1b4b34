// Strings, hashes and sorted lists: lead header of the Strings domain.
//
// Conventions of every function in this folder:
// - Text: NUL-terminated byte strings in ASCII or GB2312 (char is signed:
//   bytes 0x80 to 0xFF compare below ASCII and enter sums and hashes as
//   negative values where a function says so). A byte with its high bit set
//   starts a two-byte character when a second byte follows. Letter case is
//   folded for ASCII letters only.
// - Lengths and offsets count bytes; a length argument of 0 stands for the
//   whole string.
// - Sorted lists are the caller's ascending arrays or vectors; a search that
//   finds nothing gives the index -1.
// - Fixed widths: hashes and the integer codec give the same values on every
//   platform (64-bit results are std::uint64_t, never a plain long, which has
//   32 bits on Windows).
// - Ownership: functions work in the caller's buffers, or allocate and free
//   within the call. A function writing into a caller's char* without a size
//   states the room it needs.
// - Thread safety: reentrant; no shared state unless a header says so.
#ifndef ORVIK_UTILITY_STRINGS_STRINGUTILITY_H
#define ORVIK_UTILITY_STRINGS_STRINGUTILITY_H

#include "IntCodec.h"
#include "Similarity.h"
#include "SortedList.h"
#include "StrEdit.h"
#include "StrHash.h"
#include "Tokenizer.h"
#include "global_linux.h"

#endif  // ORVIK_UTILITY_STRINGS_STRINGUTILITY_H
