/*
 * Reads characters from NUL-terminated GB2312 or UTF-8 byte strings and sorts bytes and whole
 * strings into classes. A byte with its high bit set is taken with the byte after it as one
 * two-byte character wherever the scan bound allows; otherwise a byte stands alone. Each function
 * walks the text with that rule by itself and keeps no state. The all-Chinese, all-delimiter and
 * all-letter tests share AllPairs, which walks pairs only while a test holds; the others step
 * differently and keep their own loops.
 */
#include "CharClass.h"

#include <cstring>

namespace {

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

inline bool IsHigh(unsigned char b) { return (b & 0x80) != 0; }

inline bool IsChineseLead(unsigned char b) { return b >= 0xB0 && b <= 0xF7; }

inline bool IsAsciiAlnum(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

inline size_t Len(const unsigned char *s) { return std::strlen(reinterpret_cast<const char *>(s)); }

// Walks pairs from offset 0 while both bytes are present and the pair passes
// `ok`; true when the pairs cover the whole string. The shared shape of the
// all-Chinese, all-delimiter and all-letter classes.
template <typename PairTest>
bool AllPairs(const unsigned char *s, PairTest ok) {
  const size_t n = Len(s);
  size_t i = 0;
  while (i + 1 < n && ok(s[i], s[i + 1])) i += 2;
  // An odd length stops the walk before the last byte, so i stays below n: with n = 3 the walk
  // stops at i = 2 and the result is false.
  return i >= n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

size_t Getchar(const char *sBuffer, char *sChar) {
  if (sBuffer[0] == '\0') {
    sChar[0] = '\0';
    return 0;
  }
  sChar[0] = sBuffer[0];
  if (IsHigh(U(sBuffer[0])) && sBuffer[1] != '\0') {
    sChar[1] = sBuffer[1];
    sChar[2] = '\0';
    return 2;
  }
  sChar[1] = '\0';
  return 1;
}

size_t Getchar(const char *sBuffer, int *npCharCode) {
  if (sBuffer[0] == '\0') {
    *npCharCode = -1;
    return 0;
  }
  if (IsHigh(U(sBuffer[0])) && sBuffer[1] != '\0') {
    *npCharCode = U(sBuffer[0]) * 256 + U(sBuffer[1]);
    return 2;
  }
  *npCharCode = static_cast<signed char>(sBuffer[0]);
  return 1;
}

size_t GetUTF8Char(const char *sBuffer, char *sChar) {
  const unsigned char b = U(sBuffer[0]);
  size_t want;
  // Only the first byte decides; a continuation byte 0x80-0xBF in first place counts as a
  // character of one byte.
  if (b >= 0xFC) {
    want = 6;
  } else if (b >= 0xF8) {
    want = 5;
  } else if (b >= 0xF0) {
    want = 4;
  } else if (b >= 0xE0) {
    want = 3;
  } else if (b >= 0xC0) {
    want = 2;
  } else if (b != 0) {
    want = 1;
  } else {
    want = 0;
  }
  // Cut short at the terminator; never look beyond it.
  size_t n = 0;
  while (n < want && sBuffer[n] != '\0') {
    sChar[n] = sBuffer[n];
    ++n;
  }
  sChar[n] = '\0';
  return n;
}

tuint GetCharCode(const char *sLine, tuint &i, tuint nSize) {
  if (nSize == 0) nSize = static_cast<tuint>(std::strlen(sLine));
  const unsigned char b = U(sLine[i]);
  if (IsHigh(b) && i + 1 != nSize) {
    const tuint code = b * 256u + U(sLine[i + 1]);
    i += 2;
    return code;
  }
  i += 1;
  // Only ASCII capitals fold: 'A' (0x41) gives 0x61.
  if (b >= 'A' && b <= 'Z') return b + 0x20u;
  return b;
}

char *sgets(const char *sBuffer, char *sLine) {
  if (sBuffer == nullptr) {
    sLine[0] = '\0';
    return nullptr;
  }
  const char *p = sBuffer;
  while (*p != '\0' && *p != '\n' && *p != '\r') *sLine++ = *p++;
  *sLine = '\0';
  while (*p == '\n' || *p == '\r') ++p;
  // Null also when only line breaks remain, so a trailing break looks the same as none.
  if (*p == '\0') return nullptr;
  return const_cast<char *>(p);
}

// ---------------------------------------------------------------------------
// Membership and counting

const char *CC_Find(const char *string, const char *strCharSet) {
  if (strCharSet[0] == '\0') return nullptr;
  const char *hit = std::strstr(string, strCharSet);
  // strstr gives only the first occurrence; an odd offset means it starts on a trail byte.
  if (hit == nullptr || (hit - string) % 2 != 0) return nullptr;
  return hit;
}

size_t GetCharCount(const char *sCharSet, const char *sWord, size_t nLen) {
  const size_t n = nLen != 0 ? nLen : std::strlen(sWord);
  size_t count = 0;
  // Whether a NUL has been passed inside the scan: until then the byte after
  // any scanned byte belongs to the text (at worst it is the terminator), so
  // a lead byte at the last scan position may safely take it as its trail.
  bool bNulSeen = false;
  size_t k = 0;
  while (k < n) {
    const unsigned char b = U(sWord[k]);
    if (b == 0) bNulSeen = true;
    if (IsHigh(b)) {
      char sChar[3];
      sChar[0] = sWord[k];
      // Past nLen the trail is read only while no NUL has come before, so the read stays inside
      // the string; otherwise the lead is looked up alone.
      sChar[1] = (k + 1 < n || !bNulSeen) ? sWord[k + 1] : '\0';
      sChar[2] = '\0';
      if (CC_Find(sCharSet, sChar) != nullptr) ++count;
      k += 2;
    } else {
      if (std::strchr(sCharSet, sWord[k]) != nullptr) ++count;
      k += 1;
    }
  }
  return count;
}

unsigned int countChar(const char *s, unsigned int nLen, unsigned int ch) {
  const size_t n = nLen != 0 ? nLen : std::strlen(s);
  unsigned int count = 0;
  size_t p = 0;
  while (p < n) {
    const unsigned char b = U(s[p]);
    unsigned int code;
    // A lead byte at the last scan position counts alone, as its byte value.
    if (IsHigh(b) && p + 1 < n) {
      code = b * 256u + U(s[p + 1]);
      p += 2;
    } else {
      code = b;
      p += 1;
    }
    if (code == ch) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Byte classes

bool isLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// ---------------------------------------------------------------------------
// Whole-string classes

bool IsAllChinese(unsigned char *sString) {
  return AllPairs(sString, [](unsigned char lead, unsigned char) { return IsChineseLead(lead); });
}

bool IsAllNonChinese(unsigned char *sString) {
  const size_t n = Len(sString);
  size_t i = 0;
  while (i < n) {
    if (IsChineseLead(sString[i])) return false;
    // The step may pass n on a trailing lead byte, which simply ends the loop.
    i += sString[i] > 0x80 ? 2 : 1;
  }
  return true;
}

size_t GetCCPrefix(unsigned char *sSentence) {
  const size_t n = Len(sSentence);
  size_t i = 0;
  while (i < n && IsChineseLead(sSentence[i])) i += 2;
  return i;
}

bool IsAllSingleByte(unsigned char *sString, size_t length) {
  const size_t n = length != 0 ? length : Len(sString);
  for (size_t i = 0; i < n; ++i) {
    if (IsHigh(sString[i])) return false;
  }
  return true;
}

bool IsAllDelimiter(unsigned char *sString) {
  return AllPairs(sString,
                  [](unsigned char lead, unsigned char) { return lead == 0xA1 || lead == 0xA3; });
}

bool IsAllLetter(unsigned char *sString) {
  return AllPairs(sString, [](unsigned char lead, unsigned char trail) {
    return lead == 0xA3 && ((trail >= 0xC1 && trail <= 0xDA) || (trail >= 0xE1 && trail <= 0xFA));
  });
}

bool IsAllIndex(unsigned char *sString) {
  const size_t n = Len(sString);
  size_t i = 0;
  while (i + 1 < n && sString[i] == 0xA2) i += 2;
  if (i >= n) return true;
  while (i < n && isLetter(static_cast<char>(sString[i]))) ++i;
  return i >= n;
}

bool IsEnglishText(const char *sLine) {
  if (sLine == nullptr || sLine[0] == '\0') return false;
  const unsigned long long n = std::strlen(sLine);
  int alnum = 0;
  // Offsets are computed in 64 bits so s * n cannot overflow; below 10 bytes, samples repeat: n =
  // 3 samples offsets 0,0,0,0,1,1,1,2,2,2.
  for (unsigned long long s = 0; s < 10; ++s) {
    const unsigned char b = U(sLine[s * n / 10]);
    if (IsHigh(b) && b != 0xA1 && b != 0xB1) return false;
    if (IsAsciiAlnum(b)) ++alnum;
  }
  // Needs at least 5 of the 10 samples, since 2 * 5 = 10 > 9.
  return 2 * alnum > 9;
}
