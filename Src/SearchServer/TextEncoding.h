// Character set helpers of search_server: UTF-8 checks, GB2312 <-> UTF-8
// through iconv, and telling the two apart.
#ifndef ORVIK_SEARCHSERVER_TEXTENCODING_H
#define ORVIK_SEARCHSERVER_TEXTENCODING_H

#include <string>

namespace search_server {

// True when bytes is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF). Pure ASCII is UTF-8.
bool IsValidUtf8(const std::string &bytes);

// True when every byte is below 0x80.
bool IsAscii(const std::string &bytes);

// GB2312 (read as GBK, its superset) to UTF-8. A byte sequence that is not a
// character becomes cpNone (U+FFFD unless given) and the conversion goes on:
// a lead byte (0x81-0xFE) with a trail byte (0x40-0xFE but 0x7F) counts as
// one character, any other byte as one. Both conversions take one table
// look-up a character (the tables are filled from iconv on first use), so
// malformed bytes cost no more than text. REQUIRES: cpNone is at most
// U+FFFF.
std::string GbToUtf8(const std::string &gb, char32_t cpNone = 0xFFFD);

// UTF-8 to GB2312. A character that GB2312 lacks becomes "?". REQUIRES: utf8
// is valid UTF-8 (invalid bytes also become "?").
std::string Utf8ToGb(const std::string &utf8);

// Whether text of unknown encoding is GB2312. One pass over the bytes. The
// rule, in three steps:
// 1. Text that is not valid UTF-8 is GB2312; pure ASCII is not.
// 2. Valid UTF-8 is UTF-8 unless all its non-ASCII bytes form two-byte pairs
//    that read as a GB2312 ideograph and as a UTF-8 character from U+0100 to
//    U+07FF alike (first byte 0xC4-0xDF, second 0xA1-0xBF), and none of them
//    reads as an accented Latin letter or as no letter (see step 3) next to
//    an ASCII letter or digit. Chinese in UTF-8 takes three bytes a
//    character, so such text may well be a short GB2312 query ("说" is
//    CB B5, also the UTF-8 of U+02F5), while accented Latin letters and
//    modifiers sit inside ASCII words ("café" stays UTF-8). Latin-1 symbols
//    such as "©" and "°" (first byte 0xC2) stay UTF-8.
// 3. Text that passes step 2 is told by its UTF-8 reading, taken as words
//    (runs of pairs with no ASCII byte between them) of letters of Latin
//    with accents (U+00C0-U+024F), Greek (U+0370-U+03FF) or Cyrillic
//    (U+0400-U+052F):
//    a. It is GB2312 when that reading cannot be words of real alphabets: a
//       pair that is none of those letters ("说" alone), a word whose letters
//       come from two alphabets ("学习" reads as Cyrillic ѧ with Greek ϰ), a
//       Greek or Cyrillic letter next to an ASCII letter ("维C" reads as
//       "άC": hanzi sit next to ASCII words, those letters keep to words of
//       their own alphabet), or words of several alphabets of which one is
//       a lone letter ("да κ": a hanzi alone is a common word, a lone letter
//       of a second alphabet is not). Digits sit next to letters ("5кг") and
//       hanzi ("5元") alike, so they count for neither reading.
//    b. Otherwise it is words of one alphabet or of several side by side
//       ("και", "και да"), and stays UTF-8 unless its GB2312 reading is
//       common hanzi alone ("και" reads as 魏伪喂, so it stays Greek; "小"
//       (D0 A1, also Cyrillic "С") and "学校" stay GB2312). The common hanzi
//       are 164 frequent characters listed in TextEncoding.cpp.
// The cost of step 3: 365 GB2312 hanzi have pairs that are also UTF-8
// letters of those alphabets (rows 0xC4-0xC8 and 0xCD-0xD4, second byte
// 0xA1-0xBF). A GB2312 query made only of such characters, in words that
// each keep to one alphabet and are not lone letters of a second one, with
// at least one character outside the common list (魏, 伪, 邪, ...), is read
// as Latin, Greek or Cyrillic and finds those letters instead ("写邪",
// "锌3"); another hanzi, or an ASCII letter right next to one of rows
// 0xCD-0xD4, makes it GB2312 again. The cost of step 3a: a lone "Ϊ"
// (CE AA, also 为) is read as GB2312, as is a lone letter of a second
// alphabet ("да κ"). The cost of step 2: a hanzi whose pair reads as an
// accented Latin letter or as no letter (rows 0xC4-0xCC, most of 0xD4-0xDF)
// next to an ASCII letter or digit is read as UTF-8 ("Z说").
bool IsGb2312Text(const std::string &bytes);

// Text of unknown encoding (decided by IsGb2312Text) to UTF-8.
std::string ToUtf8(const std::string &bytes);

// Length of the well-formed UTF-8 sequence at s[pos] (its code point in
// *pcp), 0 when malformed. REQUIRES: pos < size.
inline size_t Utf8SequenceLength(const char *s, size_t size, size_t pos, char32_t *pcp) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    *pcp = b0;
    return 1;
  }
  size_t n;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  if (size - pos < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *pcp = cp;
  return n;
}

// Decodes the UTF-8 character at p[*pos] and advances *pos; a malformed byte
// gives U+FFFD and advances by one. REQUIRES: *pos < n.
inline char32_t NextCodePoint(const char *p, size_t n, size_t *pos) {
  char32_t cp;
  const size_t nLength = Utf8SequenceLength(p, n, *pos, &cp);
  if (nLength == 0) {
    ++*pos;
    return 0xFFFD;
  }
  *pos += nLength;
  return cp;
}
inline char32_t NextCodePoint(const std::string &s, size_t *pos) {
  return NextCodePoint(s.data(), s.size(), pos);
}

// Writes the UTF-8 encoding of cp (at most U+10FFFF) at out; its length.
// REQUIRES: 4 writable bytes at out.
inline size_t EncodeUtf8(char32_t cp, char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 encoding of cp (at most U+10FFFF).
inline void AppendUtf8(char32_t cp, std::string &out) {
  char utf8[4];
  out.append(utf8, EncodeUtf8(cp, utf8));
}

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TEXTENCODING_H
