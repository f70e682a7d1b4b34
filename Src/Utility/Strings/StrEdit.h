// Trimming, whitespace normalisation, word standard form, entry splitting,
// character and substring replacement, ASCII case mapping.
//
// Text is ASCII or GB2312 bytes; only WordStandard and gfn_bTrimWord
// recognise two-byte characters. Whitespace is space, tab, CR and LF.
// Letters are ASCII only (isLetter of CharClass.h). Lengths count bytes.
//
// Ownership: char* buffers belong to the caller and are edited in place,
// never growing; replaceChar and gfn_vReplaceSubstr build or edit a
// std::string. Unless a comment says otherwise, pointers must be non-null.
//
// Thread safety: every function is reentrant and keeps no state.
#ifndef ORVIK_UTILITY_STREDIT_H
#define ORVIK_UTILITY_STREDIT_H

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Removes every leading and trailing byte ch from s (a string of ch alone
// becomes empty).
UTILITY_API void trim(tstring &s, char ch);

// Removes leading and trailing whitespace and two-byte blanks (A1 A1, the
// ideographic space, and A3 A0) from sWord, in any mix. Returns false, with
// sWord unchanged, only when sWord was empty.
UTILITY_API bool gfn_bTrimWord(tstring &sWord);

// Splits a dictionary entry "word<delimiter>tag" at the first occurrence of
// sDelimiter into sWord and sPos, each trimmed with gfn_bTrimWord. Returns
// whether sWord is non-empty. When sDelimiter is empty or does not occur,
// sWord is the whole entry (untrimmed), sPos is empty and the result is
// true; an empty sEntry gives two empty strings and false.
UTILITY_API bool gfn_bGetWordPos(const tstring &sEntry, tstring &sWord, tstring &sPos, tstring sDelimiter);

// Collapses every run of whitespace in sStr to one space and removes
// whitespace at both ends, in place. Returns sStr; null for a null sStr.
UTILITY_API char *StrNormalize(char *sStr);

// Reduces sWord in place to its comparable form: ASCII letters and digits
// (capitals lowered), full-width digits and Latin letters as their ASCII
// small forms, GB2312 hanzi (lead byte 0xB0 or above, trail above 0xA0)
// unchanged; everything else (blanks, punctuation, symbols, a lone lead
// byte) is dropped. Returns sWord.
UTILITY_API char *WordStandard(char *sWord);

// Moves the bytes among the first nLen bytes of source that differ from ch
// to the front, in order, fills the rest of those nLen bytes with NUL and
// returns how many were kept. Bytes past nLen are not touched. A null source
// or nLen 0 gives 0. REQUIRES: nLen bytes of source are writable.
UTILITY_API unsigned int deleteChar(char *source, unsigned int nLen, char ch);

// A copy of src with every byte ch replaced by the string s.
UTILITY_API tstring replaceChar(const tstring &src, char ch, const char *s);

// Replaces every occurrence of sSubOld in sString by sSubNew, searching on
// after each inserted text (which is never searched again). Nothing happens
// when sString is empty or sSubOld is null or empty; an empty sSubNew
// deletes the occurrences.
UTILITY_API void gfn_vReplaceSubstr(tstring &sString, const char *sSubOld, const char *sSubNew);

// ASCII capitals to small letters: exactly the first nLen bytes of s, or the
// whole string.
UTILITY_API void toLower(char *s, unsigned int nLen);
UTILITY_API void toLower(tstring &s);

// 'a'-'z' to 'A'-'Z' (GetUpperLetter) or 'A'-'Z' to 'a'-'z'
// (GetLowerLetter); every other byte comes back unchanged.
UTILITY_API char GetUpperLetter(char ch);
UTILITY_API char GetLowerLetter(char ch);

#endif  // ORVIK_UTILITY_STREDIT_H
