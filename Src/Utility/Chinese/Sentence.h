// Sentence boundaries and delimiters in mixed GB2312 and ASCII text.
//
// Sentence marks: the Chinese marks 。！？； and the ASCII bytes . ! ; ? and
// carriage return, line feed and tab (line breaks and tabs end a sentence).
// All functions are reentrant; their tables are constant.
#ifndef ORVIK_UTILITY_SENTENCE_H
#define ORVIK_UTILITY_SENTENCE_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Offset at which the sentence holding offset nLocatePos of sLine begins:
// just after the nearest sentence mark before nLocatePos, or 0. The scan goes
// backwards and never examines offset 0, so a mark at the very start of the
// line gives 0; a high byte is taken as the trail of a pair with the byte
// before it. A position beyond the end of the line counts as the line length.
// REQUIRES: nLocatePos lies on a character boundary of sLine.
UTILITY_API size_t FindSentenceStart(const char *sLine, size_t nLocatePos);

// Offset just after the first sentence mark at or after nLocatePos, reading
// characters with Getchar; the line length when there is none or when
// nLocatePos lies beyond the end of the line.
UTILITY_API size_t FindSentenceEnd(const char *sLine, size_t nLocatePos);

// True when sChar is exactly one byte long and that byte is one of the
// delimiter bytes: tab, CR, blank, LF and . , ( ) { } [ ] : ; " ' < > ? / ~
// @ # $ % ^ & * _ - + =.
UTILITY_API bool IsDelimiter(const char *sChar);

// Writes the full-width GB2312 form of the ASCII mark cDelemiter (one of
// . , ; : ? ! % ( ) { + } [ ] / =) into sWordRet and returns true; for any
// other byte (NUL included) writes cDelemiter alone as a one-byte string
// (NUL: the empty string) and returns false. The full stop becomes the
// ideographic full stop 。. REQUIRES: sWordRet has room for 3 bytes.
UTILITY_API bool Delimiter2DictFormat(char cDelemiter, char *sWordRet);

#endif  // ORVIK_UTILITY_SENTENCE_H
