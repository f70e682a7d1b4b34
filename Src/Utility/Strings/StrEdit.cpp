/*
 * Edits ASCII or GB2312 byte strings, either in place or into new strings. Each function stands
 * alone, except that gfn_bGetWordPos trims both halves through gfn_bTrimWord and WordStandard
 * walks characters with Getchar.
 */
#include "StrEdit.h"

#include <cstring>

#include "../Chinese/CharClass.h"

namespace {

inline bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

// The pair at s[i], s[i + 1] is A1 A1 (ideographic space) or A3 A0.
inline bool IsWideBlank(const tstring &s, size_t i) {
  const unsigned char a = U(s[i]), b = U(s[i + 1]);
  return (a == 0xA1 && b == 0xA1) || (a == 0xA3 && b == 0xA0);
}

}  // namespace

void trim(tstring &s, char ch) {
  const size_t first = s.find_first_not_of(ch);
  // Also reached for an empty s; otherwise last cannot fall before first.
  if (first == tstring::npos) {
    s.clear();
    return;
  }
  const size_t last = s.find_last_not_of(ch);
  s = s.substr(first, last - first + 1);
}

bool gfn_bTrimWord(tstring &sWord) {
  if (sWord.empty()) return false;
  const size_t n = sWord.size();
  size_t begin = 0;
  // Repeats until a pass moves begin no further, so one-byte and two-byte blanks may alternate,
  // e.g. " \xA1\xA1x" skips 1, then 2 bytes.
  for (size_t before = n + 1; before != begin;) {
    before = begin;
    while (begin < n && IsWhitespace(sWord[begin])) ++begin;
    while (begin + 1 < n && IsWideBlank(sWord, begin)) begin += 2;
  }
  // Blanks only: the word becomes empty, yet the result is true.
  if (begin == n) {
    sWord.clear();
    return true;
  }
  size_t end = n;
  // The same fixed-point loop from the right. end never drops below begin, and each pass strips
  // one whitespace run, then at most one two-byte blank.
  for (size_t before = 0; before != end && end > begin;) {
    before = end;
    while (end > begin && IsWhitespace(sWord[end - 1])) --end;
    if (end >= begin + 2 && IsWideBlank(sWord, end - 2)) end -= 2;
  }
  sWord = sWord.substr(begin, end - begin);
  return true;
}

bool gfn_bGetWordPos(const tstring &sEntry, tstring &sWord, tstring &sPos, tstring sDelimiter) {
  sWord.clear();
  sPos.clear();
  if (sEntry.empty()) return false;
  // An empty delimiter counts as absent, since find of an empty string matches at 0.
  const size_t at = sDelimiter.empty() ? tstring::npos : sEntry.find(sDelimiter);
  if (at == tstring::npos) {
    sWord = sEntry;
    return true;
  }
  sWord = sEntry.substr(0, at);
  sPos = sEntry.substr(at + sDelimiter.size());
  gfn_bTrimWord(sWord);
  gfn_bTrimWord(sPos);
  // Trimming can empty the word, e.g. " /n" with delimiter "/", giving false.
  return !sWord.empty();
}

char *StrNormalize(char *sStr) {
  if (sStr == nullptr) return nullptr;
  size_t out = 0;
  // out never passes the read position, so each write lands on a byte already read.
  for (const char *p = sStr; *p != '\0'; ++p) {
    if (!IsWhitespace(*p)) {
      sStr[out++] = *p;
    } else if (out > 0 && sStr[out - 1] != ' ') {
      sStr[out++] = ' ';
    }
  }
  // Drops the single space left by trailing whitespace.
  if (out > 0 && sStr[out - 1] == ' ') --out;
  sStr[out] = '\0';
  return sStr;
}

char *WordStandard(char *sWord) {
  size_t in = 0, out = 0;
  char ch[3];
  // Stops when Getchar returns 0. Each character writes at most the bytes it read, so out never
  // passes in.
  for (size_t n; (n = Getchar(sWord + in, ch)) != 0; in += n) {
    const unsigned char a = U(ch[0]);
    if (n == 1) {
      if (a >= 'A' && a <= 'Z') {
        sWord[out++] = static_cast<char>(a + ('a' - 'A'));
      } else if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) {
        sWord[out++] = ch[0];
      }
      continue;
    }
    const unsigned char b = U(ch[1]);
    if (a == 0xA3 && b >= 0xB0 && b <= 0xB9) {
      sWord[out++] = static_cast<char>(b - 0x80);  // full-width digit
    } else if (a == 0xA3 && b >= 0xC1 && b <= 0xDA) {
      // e.g. A3 C1 gives 0xC1 - 0x60 = 0x61, 'a'.
      sWord[out++] = static_cast<char>(b - 0x60);  // full-width capital
    } else if (a == 0xA3 && b >= 0xE1 && b <= 0xFA) {
      sWord[out++] = static_cast<char>(b - 0x80);  // full-width small letter
    } else if (a >= 0xB0 && b > 0xA0) {
      sWord[out++] = ch[0];  // hanzi
      sWord[out++] = ch[1];
    }
  }
  sWord[out] = '\0';
  return sWord;
}

unsigned int deleteChar(char *source, unsigned int nLen, char ch) {
  if (source == nullptr || nLen == 0) return 0;
  unsigned int kept = 0;
  for (unsigned int i = 0; i < nLen; ++i) {
    if (source[i] != ch) source[kept++] = source[i];
  }
  // Clears the freed tail, so the kept bytes are NUL-terminated whenever any byte was removed.
  std::memset(source + kept, 0, nLen - kept);
  return kept;
}

tstring replaceChar(const tstring &src, char ch, const char *s) {
  tstring out;
  out.reserve(src.size());
  for (char c : src) {
    if (c == ch) {
      // s is appended up to its NUL, so it may be longer than one byte or empty.
      out += s;
    } else {
      out += c;
    }
  }
  return out;
}

void gfn_vReplaceSubstr(tstring &sString, const char *sSubOld, const char *sSubNew) {
  // An empty sSubOld would match at every position, so it is refused.
  if (sString.empty() || sSubOld == nullptr || *sSubOld == '\0') return;
  const size_t nOld = std::strlen(sSubOld);
  size_t from = 0;
  size_t hit = sString.find(sSubOld, 0, nOld);
  // No occurrence: sString is left as it is, with no copy built.
  if (hit == tstring::npos) return;
  // Built in one pass: the text between occurrences, then the new text.
  tstring out;
  out.reserve(sString.size());
  do {
    out.append(sString, from, hit - from);
    out += sSubNew;
    // Searches resume past the match, so matches never overlap: "aaa" with "aa" gives one
    // replacement.
    from = hit + nOld;
    hit = sString.find(sSubOld, from, nOld);
  } while (hit != tstring::npos);
  out.append(sString, from, tstring::npos);
  sString.swap(out);
}

void toLower(char *s, unsigned int nLen) {
  // Exactly nLen bytes are mapped, whether or not a NUL comes first.
  for (unsigned int i = 0; i < nLen; ++i) s[i] = GetLowerLetter(s[i]);
}

void toLower(tstring &s) {
  for (char &c : s) c = GetLowerLetter(c);
}

char GetUpperLetter(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - ('a' - 'A')) : ch; }

// On a signed char, bytes above 0x7F are negative and fall outside both ranges, so GB2312 bytes
// pass unchanged.
char GetLowerLetter(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; }
