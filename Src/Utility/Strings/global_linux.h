// Byte-string routines of the Windows C runtime that the Linux C library
// lacks: strupr, strlwr, itoa and strrev. A Windows build uses the runtime's
// own (declared by <string.h> and <stdlib.h>); elsewhere this library
// defines them with the runtime's meaning for the cases below.
//
// Text is a NUL-terminated byte string, edited in place in the caller's
// buffer. strupr and strlwr follow the process's C locale (in the default
// "C" locale only ASCII letters change); everything else is reentrant.
#ifndef ORVIK_UTILITY_GLOBAL_LINUX_H
#define ORVIK_UTILITY_GLOBAL_LINUX_H

#include "../UtilityExport.h"

#if defined(_WIN32)
#include <stdlib.h>
#include <string.h>
#else
// Defined by this library (the C runtime has none of them).
#define ORVIK_UTILITY_OWN_CRT_STRINGS 1

// Maps each byte of _src with toupper, in place. Returns _src.
UTILITY_API char *strupr(char *_src);

// Maps each byte of _src with tolower, in place. Returns _src.
UTILITY_API char *strlwr(char *_src);

// Writes value into str as text: radix 8 in octal, radix 16 in lower-case
// hexadecimal (negative values as their 32-bit two's complement in both),
// any other radix in decimal. Returns str.
// REQUIRES: str has room for 12 bytes.
UTILITY_API char *itoa(int value, char *str, int radix);

// Reverses the bytes of szt in place (the terminator stays); two-byte
// characters are reversed byte by byte. Returns szt.
UTILITY_API char *strrev(char *szt);
#endif

#endif  // ORVIK_UTILITY_GLOBAL_LINUX_H
