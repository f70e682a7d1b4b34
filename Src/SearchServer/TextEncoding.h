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
// character becomes U+FFFD and the conversion goes on.
std::string GbToUtf8(const std::string &gb);

// UTF-8 to GB2312. A character that GB2312 lacks becomes "?". REQUIRES: utf8
// is valid UTF-8 (invalid bytes also become "?").
std::string Utf8ToGb(const std::string &utf8);

// Whether text of unknown encoding is GB2312. The rule: text that is not
// valid UTF-8 is GB2312. Valid UTF-8 is GB2312 all the same when it holds
// non-ASCII bytes, all of them in two-byte pairs that read as a GB2312
// ideograph and as a UTF-8 character from U+0100 to U+07FF alike (first byte
// 0xC4-0xDF, second 0xA1-0xBF), none of them next to an ASCII letter or
// digit. Chinese in UTF-8 takes three bytes a character, so such text is far
// likelier a short GB2312 query ("说" is CB B5, also the UTF-8 of U+02F5)
// than letters of other scripts, which sit inside words ("café" stays
// UTF-8). Latin-1 symbols such as "©" and "°" (first byte 0xC2) stay UTF-8.
bool IsGb2312Text(const std::string &bytes);

// Text of unknown encoding (decided by IsGb2312Text) to UTF-8.
std::string ToUtf8(const std::string &bytes);

// Decodes the UTF-8 character at p[*pos] and advances *pos; a malformed byte
// gives U+FFFD and advances by one. REQUIRES: *pos < n.
char32_t NextCodePoint(const char *p, size_t n, size_t *pos);
inline char32_t NextCodePoint(const std::string &s, size_t *pos) {
  return NextCodePoint(s.data(), s.size(), pos);
}

// Appends the UTF-8 encoding of cp (at most U+10FFFF).
void AppendUtf8(char32_t cp, std::string &out);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TEXTENCODING_H
