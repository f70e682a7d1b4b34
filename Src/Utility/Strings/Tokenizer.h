// Tokenizers and splitting: cutting text into tokens, lines and pieces.
//
// Text is a NUL-terminated byte string in ASCII or GB2312; the routines look
// at single bytes, and only CStrToken recognises the GB2312 full-width marks
// as two-byte separators. Lengths count bytes.
//
// Ownership: CStrToken::GetToken, StrToken and StrLine cut the caller's
// writable buffer in place (they write NUL bytes into it and hand back
// pointers into it); GetStrVector, gfn_bSplit and gfn_bSplitOR leave their
// input untouched and replace the contents of the caller's vector.
//
// Thread safety: every function is reentrant (gfn_bSplitOR included: it
// keeps no tokenizer state between calls). A CStrToken and a buffer being
// cut in place belong to one thread at a time.
#ifndef ORVIK_UTILITY_TOKENIZER_H
#define ORVIK_UTILITY_TOKENIZER_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Resumable tokenizer over one line in a caller's writable buffer. Each word
// is handed back on one call and the delimiter that ended it on the next, as
// a token of its own: one byte, or two for a GB2312 full-width mark (，：。！？
// “”‘’―（）) whose lead byte is in the delimiter set. Blanks (space, tab, CR)
// before a token are skipped; blanks inside and at the end of a word stay; a
// delimiter that is also a blank is consumed as a blank and never handed
// back.
//
// English mode keeps a '.' or ',' inside a word when the byte after it lies
// in the line and is neither NUL nor a delimiter, and: for '.', that byte is
// not another '.'; for ',', that byte is an ASCII digit. So 3.14, e.g, U.S
// and 1,000 stay whole, while "a, b" and "x,y" cut at the comma.
//
// Between two calls the buffer holds one NUL the tokenizer wrote (the
// terminator of the token handed back), undone at the start of the next
// call; a caller that stops early finds that byte still NUL. The object owns
// no memory: the line must stay alive and writable for all calls on it.
class UTILITY_API CStrToken {
 public:
  explicit CStrToken(bool bEnglish);

  // Next token of the line, NUL-terminated inside the caller's buffer, or
  // null when the line is exhausted. Pass the line in pStart on the first
  // call and null on every further call for it; sDelimiter is the set of
  // delimiter bytes.
  //
  // pEnd null: the line ends at its terminating NUL. pEnd non-null: the line
  // is the range [pStart, pEnd) (or the earlier start up to pEnd); nothing
  // at or past pEnd is read or written. Tokens that end before pEnd are
  // terminated as usual; the token that ends at pEnd (a word running to the
  // end, or a separator in the last byte) is handed back without a
  // terminator written after it, since the byte at pEnd is the caller's: it
  // is NUL-terminated only when *pEnd already is NUL, and otherwise the
  // caller takes pEnd as its end. A NUL inside the range ends the line.
  char *GetToken(char *pStart, char *pEnd, const char *sDelimiter);

 private:
  // Reads each token's length from the scan position instead of measuring it.
  friend size_t GetStrVector(const char *sLine, const char *pDelimiter, tstrings &vecResult);

  bool m_bEnglish;      // English mode, fixed by the constructor
  // False after a word that a pending delimiter ended; true after a separator
  // token or a word that ran to the end of the line. The scan itself needs
  // only m_cSep; the flag stays as part of the exported class's layout (its
  // size and member offsets are what callers were built against).
  bool m_bOutputSep;
  char *m_pLineStart;   // start of the current line
  char *m_pLineEnd;     // exclusive end of the current line
  char m_cSep;          // byte overwritten by the last terminator, 0 if none
  char *m_pTokenEnd;    // scan position; the pending byte's place
};

// Tokenizes a private copy of sLine with a CStrToken in non-English mode and
// replaces vecResult with the tokens in order, words and separator tokens
// alike, each with trailing CR and LF bytes removed (so a token may become
// empty). Returns the number of strings in vecResult; a null sLine or
// pDelimiter gives an empty vector and 0.
UTILITY_API size_t GetStrVector(const char *sLine, const char *pDelimiter, tstrings &vecResult);

// One step of a separator-set scan. Skips the bytes of pSeperator at sLine,
// then cuts the token that follows at the next separator byte (overwritten
// with NUL), setting *pUnitNext to the byte after it, or to null when the
// token runs to the end of the string. Returns the token (the empty string
// at the end of the text when only separators were left); null, with
// *pUnitNext unchanged, when sLine is null. Loop by passing *pUnitNext back
// in, handling each token before stopping on a null *pUnitNext.
UTILITY_API char *StrToken(char *sLine, const char *pSeperator, char **pUnitNext);

// One step of a line reader. Skips blanks and line breaks at pCur, then cuts
// the line at the first CR or LF: the break byte is saved in *chSep and
// overwritten with NUL, and *pNextRet points at it (null when no break
// follows). To go on, write *chSep back at *pNextRet and call again with
// *pNextRet. Returns the line, or null (with *pNextRet null) when pCur is
// null or only blanks and breaks are left. Trailing blanks stay.
//
// With bInvalidCharConsidered, text enclosed in "^^ ... ^^" is one line
// whatever breaks it holds: at the start of a line it is returned without
// the marks and *n_pStatus is set to 1 (the line goes on after the closing
// marks); later in a line, the line ends before the opening marks. An
// opening "^^" counts only when at least one byte stands between it and the
// line break. *n_pStatus (n_pStatus may be null) is 0 otherwise.
UTILITY_API char *StrLine(char *pCur, char **pNextRet, char *chSep, int *n_pStatus,
                          bool bInvalidCharConsidered);

// Splits lpszText at every occurrence of the whole string lpszDelimiter
// (searching on after each occurrence, no overlaps) and stores the non-empty
// pieces in order in vResult. A null or empty delimiter, or one that does
// not occur, gives the whole text. Returns false, with vResult empty, only
// for a null or empty text.
UTILITY_API bool gfn_bSplit(const char *lpszText, tstrings &vResult, const char *lpszDelimiter);

// Splits the first 10000 bytes of lpszText (a longer text is cut there) at
// every byte of the set lpszDelimiter: a run of delimiter bytes is one cut
// and no piece is empty. A null delimiter set counts as empty. Returns false,
// with vResult empty, only for a null or empty text; true otherwise, also
// when no piece is left.
UTILITY_API bool gfn_bSplitOR(const char *lpszText, tstrings &vResult, const char *lpszDelimiter);

#endif  // ORVIK_UTILITY_TOKENIZER_H
