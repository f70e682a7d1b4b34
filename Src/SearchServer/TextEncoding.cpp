#include "TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace search_server {

namespace {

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

// Length of the well-formed UTF-8 sequence at s[pos], 0 when malformed.
size_t Utf8SequenceLength(const std::string &s, size_t pos, char32_t *pcp) {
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
  if (s.size() - pos < n) return 0;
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
    const size_t n = Utf8SequenceLength(bytes, pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

char32_t NextCodePoint(const std::string &s, size_t *pos) {
  char32_t cp;
  const size_t n = Utf8SequenceLength(s, *pos, &cp);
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
    const size_t n = Utf8SequenceLength(utf8, pos, &cp);
    return n == 0 ? size_t{1} : n;
  });
}

std::string ToUtf8(const std::string &bytes) {
  return IsValidUtf8(bytes) ? bytes : GbToUtf8(bytes);
}

bool IsCjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

std::string CjkBigrams(const std::string &utf8) {
  std::string out;
  std::vector<char32_t> run;
  auto flush = [&]() {
    for (size_t i = 0; i + 1 < run.size(); ++i) {
      if (!out.empty()) out += ' ';
      AppendUtf8(run[i], out);
      AppendUtf8(run[i + 1], out);
    }
    run.clear();
  };
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, &pos);
    if (IsCjk(cp))
      run.push_back(cp);
    else
      flush();
  }
  flush();
  return out;
}

std::string CjkUnigrams(const std::string &utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, &pos);
    if (!IsCjk(cp)) continue;
    if (!out.empty()) out += ' ';
    AppendUtf8(cp, out);
  }
  return out;
}

}  // namespace search_server
