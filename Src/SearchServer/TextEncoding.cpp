#include "TextEncoding.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace search_server {

namespace {

// Length of the well-formed UTF-8 sequence at s[pos], 0 when malformed.
size_t Utf8SequenceLength(const char *s, size_t size, size_t pos,
                          char32_t *pcp) {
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

// Converts with iconv; on an unconvertible or malformed input sequence
// appends `replacement` and skips `skip(pos)` bytes of input.
template <typename Skip>
std::string Convert(const char *to, const char *from, const std::string &in,
                    const std::string &replacement, Skip skip) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  std::vector<char> buf(4096);
  size_t pos = 0;
  while (pos < in.size()) {
    char *pIn = const_cast<char *>(in.data() + pos);
    size_t nIn = in.size() - pos;
    char *pOut = buf.data();
    size_t nOut = buf.size();
    const size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    const int err = errno;
    out.append(buf.data(), static_cast<size_t>(pOut - buf.data()));
    pos = static_cast<size_t>(pIn - in.data());
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut at the end): replace and go on.
    out += replacement;
    pos += skip(pos);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool IsAscii(const std::string &bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsValidUtf8(const std::string &bytes) {
  size_t pos = 0;
  char32_t cp;
  while (pos < bytes.size()) {
    const size_t n = Utf8SequenceLength(bytes.data(), bytes.size(), pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

char32_t NextCodePoint(const char *s, size_t size, size_t *pos) {
  char32_t cp;
  const size_t n = Utf8SequenceLength(s, size, *pos, &cp);
  if (n == 0) {
    ++*pos;
    return 0xFFFD;
  }
  *pos += n;
  return cp;
}

std::string GbToUtf8(const std::string &gb) {
  return Convert("UTF-8", "GBK", gb, "\xEF\xBF\xBD", [&gb](size_t pos) {
    // A lead byte with a trail byte form one (unknown) character: skip both;
    // anything else is skipped alone.
    const unsigned char b = static_cast<unsigned char>(gb[pos]);
    if (b < 0x81 || b > 0xFE || pos + 1 >= gb.size()) return size_t{1};
    const unsigned char t = static_cast<unsigned char>(gb[pos + 1]);
    return (t >= 0x40 && t <= 0xFE && t != 0x7F) ? size_t{2} : size_t{1};
  });
}

std::string Utf8ToGb(const std::string &utf8) {
  return Convert("GB2312", "UTF-8", utf8, "?", [&utf8](size_t pos) {
    char32_t cp;
    const size_t n = Utf8SequenceLength(utf8.data(), utf8.size(), pos, &cp);
    return n == 0 ? size_t{1} : n;
  });
}

void AppendUtf8(char32_t cp, std::string &out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsGb2312Text(const std::string &bytes) {
  if (!IsValidUtf8(bytes)) return true;
  auto isAsciiAlnum = [&bytes](size_t i) {
    return i < bytes.size() &&
           std::isalnum(static_cast<unsigned char>(bytes[i])) != 0;
  };
  bool bAnyPair = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    // Valid UTF-8: b leads a sequence whose length its top bits give.
    if (i + 1 >= bytes.size() || b < 0xC4 || b > 0xDF) return false;
    const unsigned char t = static_cast<unsigned char>(bytes[i + 1]);
    if (t < 0xA1) return false;
    if ((i > 0 && isAsciiAlnum(i - 1)) || isAsciiAlnum(i + 2)) return false;
    bAnyPair = true;
    ++i;
  }
  return bAnyPair;
}

std::string ToUtf8(const std::string &bytes) {
  return IsGb2312Text(bytes) ? GbToUtf8(bytes) : bytes;
}

}  // namespace search_server
