// Character set helpers of search_server: UTF-8 checks, GB2312 <-> UTF-8
// through iconv, and the CJK bigram segmentation used for indexing.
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

// Text of unknown encoding to UTF-8: valid UTF-8 stays as it is, anything
// else is taken as GB2312.
std::string ToUtf8(const std::string &bytes);

// True for the code points that are segmented into bigrams: CJK unified
// ideographs (with extension A and compatibility ideographs).
bool IsCjk(char32_t cp);

// Decodes the UTF-8 character at s[*pos] and advances *pos; a malformed byte
// gives U+FFFD and advances by one. REQUIRES: *pos < s.size().
char32_t NextCodePoint(const std::string &s, size_t *pos);

// Space-separated overlapping bigrams of every CJK run of utf8, in order
// ("北京大学" gives "北京 京大 大学"); a run of one character gives nothing.
// Everything that is not CJK separates runs and is dropped.
std::string CjkBigrams(const std::string &utf8);

// Every CJK character of utf8, space-separated, in order.
std::string CjkUnigrams(const std::string &utf8);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TEXTENCODING_H
