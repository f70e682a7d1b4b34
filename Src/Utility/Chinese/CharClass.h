// GB2312 / UTF-8 character readers and whole-string character classes.
//
// Text is a NUL-terminated byte string in ASCII or GB2312 (GBK in places).
// A byte with its high bit set starts a two-byte character when a second
// byte follows; otherwise a byte is a character by itself. Where a function
// takes a byte length, 0 stands for the whole string. A "character set
// string" is a NUL-terminated string of two-byte characters used as a set.
//
// Every function here is reentrant, keeps no state and allocates nothing.
// Unless a comment says otherwise, pointers must be non-null and point at
// NUL-terminated text; output buffers must have the room stated.
// No function ever reads past the terminating NUL of a text scanned by its
// string length, even when that text ends with a lone lead byte.
#ifndef ORVIK_UTILITY_CHARCLASS_H
#define ORVIK_UTILITY_CHARCLASS_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// ---------------------------------------------------------------------------
// Readers

// Copies the character at sBuffer (two bytes when the first has its high bit
// set and the second is not NUL, else one byte) into sChar, NUL-terminated.
// Returns its length 1 or 2, or 0 (sChar empty) when sBuffer starts with NUL.
// REQUIRES: sChar has room for 3 bytes.
UTILITY_API size_t Getchar(const char *sBuffer, char *sChar);

// Reads the character at sBuffer like the form above and stores its code:
// lead * 256 + trail (unsigned bytes) for a two-byte character; for a
// one-byte character the byte as a signed 8-bit value (a lone 0xB0 gives
// -80); -1 when sBuffer starts with NUL. Returns the length, 2, 1 or 0.
UTILITY_API size_t Getchar(const char *sBuffer, int *npCharCode);

// Copies the UTF-8 sequence at sBuffer into sChar, NUL-terminated, and
// returns its length (0 to 6). The length follows from the first byte only
// (continuation bytes are not checked) and is cut short at the string's NUL.
// REQUIRES: sChar has room for 7 bytes.
UTILITY_API size_t GetUTF8Char(const char *sBuffer, char *sChar);

// Code of the character at offset i of a text of nSize bytes (0: its string
// length), advancing i past it. A high byte whose successor is inside the
// text gives lead * 256 + trail and advances by 2; any other byte gives its
// unsigned value, ASCII capitals folded to small letters, and advances by 1.
// REQUIRES: i < nSize (the byte after a lead byte is read whenever i + 1 is
// not nSize).
UTILITY_API tuint GetCharCode(const char *sLine, tuint &i, tuint nSize);

// Copies the line at sBuffer (up to NUL, '\n' or '\r') into sLine and skips
// the run of line breaks after it. Returns where the next line begins, or
// null when the buffer ends there. A null sBuffer gives an empty sLine and
// null. REQUIRES: sLine has room for the longest line plus its NUL.
UTILITY_API char *sgets(const char *sBuffer, char *sLine);

// ---------------------------------------------------------------------------
// Membership and counting

// Finds the character strCharSet (usually two bytes) in the set string at a
// character boundary: only the first occurrence counts, and when it starts
// at an odd offset it straddles two set members and the result is null.
// Null as well when strCharSet is empty or absent.
UTILITY_API const char *CC_Find(const char *string, const char *strCharSet);

// How many characters among the first nLen bytes of sWord (0: all) are
// members of the character set string sCharSet. A lead byte at the last
// position of the scan is taken together with the byte after it; with
// nLen 0 that byte is the terminating NUL. A one-byte character is a member
// when its byte occurs in sCharSet (so a NUL inside an explicit length
// always counts).
// REQUIRES: with nLen > 0, the first nLen bytes of sWord are readable.
UTILITY_API size_t GetCharCount(const char *sCharSet, const char *sWord, size_t nLen);

// How many characters among the first nLen bytes of s (0: all) have the code
// ch, where a two-byte character's code is lead * 256 + trail and a one-byte
// character's is its unsigned value.
UTILITY_API unsigned int countChar(const char *s, unsigned int nLen, unsigned int ch);

// ---------------------------------------------------------------------------
// Byte classes (no byte from 0x80 to 0xFF is a letter or a digit)

UTILITY_API bool isLetter(char ch);  // 'A'..'Z' or 'a'..'z'
UTILITY_API bool isDigit(char ch);   // '0'..'9'

// ---------------------------------------------------------------------------
// Whole-string classes. "Chinese lead byte" means 0xB0 to 0xF7; trail bytes
// are not examined unless stated. All accept the empty string.

// Every character is Chinese: pairs whose lead is a Chinese lead byte cover
// the whole string (a string of odd length never qualifies).
UTILITY_API bool IsAllChinese(unsigned char *sString);

// No character is Chinese. A byte above 0x80 is taken with its successor;
// 0x80 itself is a character of one byte.
UTILITY_API bool IsAllNonChinese(unsigned char *sString);

// Byte length of the run of Chinese characters at the start. When the run
// ends with a lone Chinese lead byte at the end of the string, the result is
// the string length plus 1 (callers rely on that).
UTILITY_API size_t GetCCPrefix(unsigned char *sSentence);

// No byte among the first length bytes (0: all) has its high bit set.
UTILITY_API bool IsAllSingleByte(unsigned char *sString, size_t length);

// Every character is in GB2312 row 0xA1 (punctuation) or 0xA3 (full-width
// ASCII, so full-width digits and letters count as well).
UTILITY_API bool IsAllDelimiter(unsigned char *sString);

// Every character is a full-width Latin letter (0xA3 0xC1-0xDA, 0xA3 0xE1-0xFA).
UTILITY_API bool IsAllLetter(unsigned char *sString);

// A possibly empty run of index numerals (row 0xA2) followed by a possibly
// empty run of ASCII letters.
UTILITY_API bool IsAllIndex(unsigned char *sString);

// Ten sample bytes at offsets s * n / 10 (s = 0..9, n = length) decide: a
// high byte other than 0xA1 and 0xB1 rejects the text at once; otherwise
// the text is English when at least 5 samples are ASCII letters or digits.
// Null or empty: false.
UTILITY_API bool IsEnglishText(const char *sLine);

#endif  // ORVIK_UTILITY_CHARCLASS_H
