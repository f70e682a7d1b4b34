// Compact encoding of integers 0 to 2^30 - 1 in one to four bytes.
//
// Format (big-endian): the two highest bits of the first byte give the
// length, 00 one byte, 01 two, 10 three, 11 four; the other 6 bits of the
// first byte and all bits of the further bytes hold the value, most
// significant first. The encoder writes the shortest form: 0..63 in one
// byte, up to 0x3FFF in two, up to 0x3FFFFF in three, up to 0x3FFFFFFF in
// four. There is no terminator and no sign; a sequence is read by advancing
// by each returned length.
//
// Thread safety: pure functions apart from the caller's buffers.
#ifndef ORVIK_UTILITY_INTCODEC_H
#define ORVIK_UTILITY_INTCODEC_H

#include "../UtilityExport.h"

// Writes the shortest form of iVal to sVal and returns its length, 1 to 4;
// returns 0 and writes nothing when iVal is negative or above 0x3FFFFFFF.
// REQUIRES: sVal has room for 4 bytes.
UTILITY_API int int_compress(int iVal, unsigned char *sVal);

// Reads one encoded integer at sVal into *p_iVal and returns the number of
// bytes it occupied, 1 to 4 (longer forms than needed are accepted). Always
// succeeds. REQUIRES: sVal holds the bytes its first byte announces.
UTILITY_API int int_uncompress(unsigned char *sVal, int *p_iVal);

#endif  // ORVIK_UTILITY_INTCODEC_H
