#include "Tokenizer.h"

#include <cstdint>
#include <cstring>

namespace {

// The bytes of a NUL-terminated set as a bitmap: one test per scanned byte
// instead of a search of the set. NUL is never a member.
class ByteSet {
 public:
  explicit ByteSet(const char *sSet) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(sSet); *p != 0; ++p) {
      bits_[*p >> 6] |= std::uint64_t{1} << (*p & 63);
    }
  }
  bool Has(char c) const {
    const unsigned char b = static_cast<unsigned char>(c);
    return (bits_[b >> 6] >> (b & 63)) & 1;
  }

 private:
  std::uint64_t bits_[4] = {0, 0, 0, 0};
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Trail bytes of the GB2312 full-width marks ，：。！？“”‘’―（）, taken as one set
// of bytes: A1 A3 A8 A9 AA AC AE AF B0 B1 BA BF.
inline bool IsMarkTrail(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0xA1: case 0xA3: case 0xA8: case 0xA9: case 0xAA: case 0xAC:
    case 0xAE: case 0xAF: case 0xB0: case 0xB1: case 0xBA: case 0xBF:
      return true;
    default:
      return false;
  }
}

inline bool IsMarkLead(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b == 0xA1 || b == 0xA3;
}

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// English mode: whether the delimiter byte `sep`, followed by `next` (inside
// the line, not NUL, not a delimiter), stays inside the word.
inline bool KeepsInsideWord(char sep, char next) {
  if (sep == '.') return next != '.';
  if (sep == ',') return IsAsciiDigit(next);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// CStrToken

CStrToken::CStrToken(bool bEnglish)
    : m_bEnglish(bEnglish),
      m_bOutputSep(false),
      m_pLineStart(nullptr),
      m_pLineEnd(nullptr),
      m_cSep(0),
      m_pTokenEnd(nullptr) {}

char *CStrToken::GetToken(char *pStart, char *pEnd, const char *sDelimiter) {
  if (pStart != nullptr) {
    m_pLineStart = pStart;
    m_pTokenEnd = pStart;
    m_cSep = 0;
  }
  if (pEnd != nullptr) {
    m_pLineEnd = pEnd;
  } else if (pStart != nullptr) {
    m_pLineEnd = pStart + std::strlen(pStart);
  }
  if (m_pTokenEnd == nullptr || m_pTokenEnd >= m_pLineEnd) return nullptr;

  char *p = m_pTokenEnd;
  char *const end = m_pLineEnd;
  if (m_cSep != 0) {
    *p = m_cSep;  // undo the terminator of the previous call
    m_cSep = 0;
  }
  while (p < end && IsBlank(*p)) ++p;
  if ((pEnd != nullptr && p >= pEnd) || (p < end && *p == '\0')) {
    m_pTokenEnd = p;  // also a NUL inside an explicit range ends the line
    return nullptr;
  }

  const ByteSet delimiters(sDelimiter);
  char *const token = p;
  while (p < end && *p != '\0') {
    if (delimiters.Has(*p)) {
      const bool keep = m_bEnglish && p + 1 < end && p[1] != '\0' && !delimiters.Has(p[1]) &&
                        KeepsInsideWord(*p, p[1]);
      if (!keep) break;
    }
    ++p;
  }

  if (p != token && p < end) {
    // A word ended by a delimiter: terminate it, keep the delimiter pending.
    m_cSep = *p;
    *p = '\0';
    m_pTokenEnd = p;
    m_bOutputSep = false;
    return token;
  }

  // A separator token, or a word that runs to the end of the line.
  m_bOutputSep = true;
  if (p < end && IsMarkLead(*p) && p + 1 < end && IsMarkTrail(p[1])) ++p;
  if (p < end) {
    ++p;
    if (p < end) {  // never write at or past the line's end
      m_cSep = *p;
      *p = '\0';
    }
  }
  m_pTokenEnd = p;
  return *token != '\0' ? token : nullptr;
}

// ---------------------------------------------------------------------------
// Vector splitters

size_t GetStrVector(const char *sLine, const char *pDelimiter, tstrings &vecResult) {
  vecResult.clear();
  if (sLine == nullptr || pDelimiter == nullptr) return 0;
  const size_t nLen = std::strlen(sLine);
  char *copy = new char[nLen + 1];
  std::memcpy(copy, sLine, nLen + 1);

  CStrToken tokenizer(false);
  for (char *token = tokenizer.GetToken(copy, nullptr, pDelimiter); token != nullptr && *token != '\0';
       token = tokenizer.GetToken(nullptr, nullptr, pDelimiter)) {
    size_t n = static_cast<size_t>(tokenizer.m_pTokenEnd - token);  // the token ends at the scan position
    while (n > 0 && (token[n - 1] == '\r' || token[n - 1] == '\n')) token[--n] = '\0';
    vecResult.emplace_back(token, n);
  }
  delete[] copy;
  return vecResult.size();
}

bool gfn_bSplit(const char *lpszText, tstrings &vResult, const char *lpszDelimiter) {
  vResult.clear();
  if (lpszText == nullptr || *lpszText == '\0') return false;
  if (lpszDelimiter == nullptr || *lpszDelimiter == '\0') {
    vResult.emplace_back(lpszText);
    return true;
  }
  const size_t nDelim = std::strlen(lpszDelimiter);
  const char *piece = lpszText;
  for (const char *hit = std::strstr(piece, lpszDelimiter); hit != nullptr;
       hit = std::strstr(piece, lpszDelimiter)) {
    if (hit != piece) vResult.emplace_back(piece, static_cast<size_t>(hit - piece));
    piece = hit + nDelim;
  }
  if (*piece != '\0') vResult.emplace_back(piece);
  return true;
}

bool gfn_bSplitOR(const char *lpszText, tstrings &vResult, const char *lpszDelimiter) {
  static const size_t kMaxText = 10000;  // longer texts are cut here
  vResult.clear();
  if (lpszText == nullptr || *lpszText == '\0') return false;

  const ByteSet delimiters(lpszDelimiter != nullptr ? lpszDelimiter : "");
  size_t n = 0;
  while (n < kMaxText && lpszText[n] != '\0') ++n;

  size_t i = 0;
  while (i < n) {
    while (i < n && delimiters.Has(lpszText[i])) ++i;
    const size_t start = i;
    while (i < n && !delimiters.Has(lpszText[i])) ++i;
    if (i > start) vResult.emplace_back(lpszText + start, i - start);
  }
  return true;
}

// ---------------------------------------------------------------------------
// In-place steppers

char *StrToken(char *sLine, const char *pSeperator, char **pUnitNext) {
  if (sLine == nullptr) return nullptr;
  char *token = sLine + std::strspn(sLine, pSeperator);
  char *stop = token + std::strcspn(token, pSeperator);
  if (*stop != '\0') {
    *stop = '\0';
    *pUnitNext = stop + 1;
  } else {
    *pUnitNext = nullptr;
  }
  return token;
}

char *StrLine(char *pCur, char **pNextRet, char *chSep, int *n_pStatus, bool bInvalidCharConsidered) {
  if (n_pStatus != nullptr) *n_pStatus = 0;
  *chSep = 0;
  if (pCur != nullptr) pCur += std::strspn(pCur, " \t\n\r");
  if (pCur == nullptr || *pCur == '\0') {
    *pNextRet = nullptr;
    return nullptr;
  }

  char *brk = std::strpbrk(pCur, "\r\n");
  if (bInvalidCharConsidered) {
    // Marks after the break never open this line: look no further than it.
    char *open = brk != nullptr ? static_cast<char *>(std::memchr(pCur, '^', static_cast<size_t>(brk - pCur)))
                                : std::strchr(pCur, '^');
    if (open != nullptr && open[1] == '^' && (brk == nullptr || brk - open > 2)) {
      char *close = std::strchr(open + 2, '^');
      if (close != nullptr && close[1] == '^') {
        if (open == pCur) {
          pCur = open + 2;
          *close = '\0';
          brk = close + 2;
          if (n_pStatus != nullptr) *n_pStatus = 1;
        } else {
          brk = open;
        }
      }
    }
  }

  *pNextRet = nullptr;
  if (brk != nullptr) {
    *chSep = *brk;
    *brk = '\0';
    *pNextRet = brk;
  }
  return pCur;
}
