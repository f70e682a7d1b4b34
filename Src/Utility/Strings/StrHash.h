// Six string hashes over NUL-terminated byte strings (the NUL is not
// hashed; the empty string hashes to 0 in all six). Each is a fixed formula
// whose values may be stored or shared with peers, so the widths are fixed:
// UrlHash gives 32 bits, the others 64 bits (std::uint64_t, the same type as
// unsigned long on 64-bit Linux and the same width on Windows, where
// unsigned long has 32 bits). Bytes enter as signed (0x80..0xFF count as
// their value minus 256) or unsigned values as each comment says.
//
// Thread safety: pure functions. REQUIRES: the argument is non-null.
#ifndef ORVIK_UTILITY_STRHASH_H
#define ORVIK_UTILITY_STRHASH_H

#include <cstdint>

#include "../UtilityExport.h"

// ELF (PJW) hash of the System V ABI with signed bytes, 32-bit wrapping;
// always below 2^28. Equals the published ELF hash for ASCII text.
UTILITY_API unsigned int UrlHash(const char *pcUrl);

// The same value as UrlHash, widened to 64 bits.
UTILITY_API std::uint64_t ELFhash(const char *url);

// Absolute value of the 64-bit sum of the terms 3 * c * i (c the signed byte,
// i its position from 1), each formed as a 32-bit signed integer.
UTILITY_API std::uint64_t _hf(const char *url);

// h = h * 31 + c over unsigned bytes, wrapping modulo 2^64.
UTILITY_API std::uint64_t Strhash(const char *str);

// The bytes XORed into four 8-bit lanes by offset modulo 4; lane k is
// byte k of the result (lane 0 lowest).
UTILITY_API std::uint64_t HfIp(const char *url);

// Depends only on the length (all lengths above 256 alike) and on the last
// 96 bytes, ignoring ASCII letter case: a start value from the length
// ((L - 1) * 2^24 as a signed 32-bit value sign-extended for L up to 256,
// 0xFF000000 above) plus, for each of the last min(L, 96) bytes c (unsigned,
// capitals folded) numbered k from 1, the term
// (k * c * (3 * c + 5) + 7 * k + 11 * c) mod 2^24, wrapping modulo 2^64.
UTILITY_API std::uint64_t Vesphash(const char *Url);

#endif  // ORVIK_UTILITY_STRHASH_H
