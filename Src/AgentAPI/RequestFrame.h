// A whole request frame in one buffer, so that it leaves in one send: the
// body length as a 32-bit big-endian integer, then the body that Query2Buf
// lays out (start, page count, text length, text). Internal to the library.
#ifndef ORVIK_AGENTAPI_REQUESTFRAME_H
#define ORVIK_AGENTAPI_REQUESTFRAME_H

#include <string>

// Largest text a frame carries (its length must fit the body's 32-bit
// fields with room to spare).
constexpr size_t kMaxRequestText = 0x7FFFFFFF - 104;

// Fills *pFrame with the frame for sText (NUL-terminated). False, *pFrame
// untouched, when the text is longer than kMaxRequestText. Throws
// std::bad_alloc when memory runs out.
bool MakeRequestFrame(int nStart, int nPageCount, const char *sText, std::string *pFrame);

#endif  // ORVIK_AGENTAPI_REQUESTFRAME_H
