#include "TextEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace search_server {

namespace {


// The conversions go through two tables that iconv fills once per process:
// GBK pair to code point, and BMP code point to GB2312 pair. Converting is
// then one look-up a character, whatever the bytes: malformed input costs no
// more than text.
const unsigned kGbLeadFirst = 0x81, kGbLeadLast = 0xFE;
const unsigned kGbTrailFirst = 0x40, kGbTrailLast = 0xFE;
const unsigned kGbTrails = kGbTrailLast - kGbTrailFirst + 1;

struct GbTables {
  // (lead - 0x81) * kGbTrails + (trail - 0x40): the code point of a GBK pair,
  // 0 for none.
  std::vector<char16_t> pairToCp;
  // 0x80-0xFF read alone (iconv decodes none of them today): 0 for none.
  char16_t singleToCp[128] = {};
  // BMP code point: its GB2312 pair (lead << 8 | trail), 0 for none.
  std::vector<uint16_t> cpToGb;
};

// The one code point iconv makes of n bytes in charset from, or 0.
char32_t DecodeOne(iconv_t cd, const char *p, size_t n) {
  char out[8];
  char *pIn = const_cast<char *>(p);
  char *pOut = out;
  size_t nIn = n, nOut = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &pIn, &nIn, &pOut, &nOut) == static_cast<size_t>(-1) || nIn != 0) return 0;
  const size_t nGot = sizeof out - nOut;
  char32_t cp;
  if (nGot == 0 || Utf8SequenceLength(out, nGot, 0, &cp) != nGot) return 0;
  return cp;
}

GbTables BuildGbTables() {
  GbTables t;
  t.pairToCp.assign((kGbLeadLast - kGbLeadFirst + 1) * kGbTrails, 0);
  t.cpToGb.assign(0x10000, 0);
  iconv_t dec = iconv_open("UTF-8", "GBK");
  iconv_t enc = iconv_open("GB2312", "UTF-8");
  if (dec != reinterpret_cast<iconv_t>(-1)) {
    for (unsigned lead = kGbLeadFirst; lead <= kGbLeadLast; ++lead)
      for (unsigned trail = kGbTrailFirst; trail <= kGbTrailLast; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char32_t cp = DecodeOne(dec, pair, 2);
        if (cp <= 0xFFFF)
          t.pairToCp[(lead - kGbLeadFirst) * kGbTrails + (trail - kGbTrailFirst)] =
              static_cast<char16_t>(cp);
      }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      const char c = static_cast<char>(b);
      const char32_t cp = DecodeOne(dec, &c, 1);
      if (cp <= 0xFFFF) t.singleToCp[b - 0x80] = static_cast<char16_t>(cp);
    }
    iconv_close(dec);
  }
  if (enc != reinterpret_cast<iconv_t>(-1)) {
    for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::string in;
      AppendUtf8(cp, in);
      char out[8];
      char *pIn = &in[0];
      char *pOut = out;
      size_t nIn = in.size(), nOut = sizeof out;
      iconv(enc, nullptr, nullptr, nullptr, nullptr);
      if (iconv(enc, &pIn, &nIn, &pOut, &nOut) != static_cast<size_t>(-1) &&
          sizeof out - nOut == 2)
        t.cpToGb[cp] = static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) |
                                              static_cast<unsigned char>(out[1]));
    }
    iconv_close(enc);
  }
  return t;
}

const GbTables &Tables() {
  static const GbTables tables = BuildGbTables();
  return tables;
}

// The code point of the GBK character at s[pos] (0 when it is none) and the
// bytes it takes: a lead byte with a trail byte form one character, known or
// not; any other byte is taken alone.
char32_t NextGbCharacter(const GbTables &t, const unsigned char *s, size_t size,
                         size_t pos, size_t *pnBytes) {
  const unsigned b = s[pos];
  *pnBytes = 1;
  if (b < 0x80) return b;
  if (b >= kGbLeadFirst && b <= kGbLeadLast && pos + 1 < size) {
    const unsigned trail = s[pos + 1];
    if (trail >= kGbTrailFirst && trail <= kGbTrailLast && trail != 0x7F) {
      *pnBytes = 2;
      return t.pairToCp[(b - kGbLeadFirst) * kGbTrails + (trail - kGbTrailFirst)];
    }
    return 0;
  }
  return t.singleToCp[b - 0x80];
}

// Hanzi common enough that GB2312 text made of them alone stays GB2312 even
// when its bytes also read as UTF-8 words of real alphabets: the frequent
// characters among the 365 whose GB2312 pairs (lead 0xC4-0xC8, 0xCD-0xD4,
// trail 0xA1-0xBF) are also the UTF-8 of Latin, Greek or Cyrillic letters,
// picked by hand (everyday words: 小, 学, 一, 要, 为, 平, 前, ...), not taken
// from a published frequency list.
const char kCommonHanzi[] =
    "模末莫默某母木目摩魔牛农弄努怒女暖诺欧偶哦皮篇偏片票频贫品平凭恰千迁签钱前"
    "潜浅欠枪墙强牵取趣去圈权泉全拳劝缺却确群然燃染统痛投头透突图途微危围唯为维"
    "委伟尾未味胃位谓违慰息希悉夕惜席习喜洗系戏细稀袭小校笑效些鞋协携斜写械谢孝"
    "卸泄薪选学雪血循寻询训讯迅压呀巡鸭摇遥咬药要耀爷野也页业叶夜液一医姚印英应"
    "营迎赢影硬映拥涌盈婴鹰预元原援浴";

bool IsCommonHanzi(char32_t cp) {
  static const std::vector<char32_t> sorted = [] {
    std::vector<char32_t> v;
    size_t pos = 0;
    const size_t n = sizeof kCommonHanzi - 1;
    while (pos < n) v.push_back(NextCodePoint(kCommonHanzi, n, &pos));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), cp);
}

// The alphabets whose letters the UTF-8 reading of a GB2312 pair can be.
enum class Alphabet { kNone, kLatin, kGreek, kCyrillic };

// The alphabet of a letter: Latin with accents, Greek or Cyrillic; kNone for
// anything else (symbols, modifiers, combining marks, other scripts).
Alphabet AlphabetOf(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0x24F)
    return cp == 0xD7 || cp == 0xF7 ? Alphabet::kNone : Alphabet::kLatin;
  if (cp >= 0x370 && cp <= 0x3FF) {
    switch (cp) {
      case 0x374: case 0x375: case 0x378: case 0x379: case 0x37E: case 0x380:
      case 0x381: case 0x382: case 0x383: case 0x384: case 0x385: case 0x387:
      case 0x38B: case 0x38D: case 0x3A2: case 0x3F6:
        return Alphabet::kNone;
      default:
        return Alphabet::kGreek;
    }
  }
  if (cp >= 0x400 && cp <= 0x52F)
    return cp >= 0x482 && cp <= 0x489 ? Alphabet::kNone : Alphabet::kCyrillic;
  return Alphabet::kNone;
}

}  // namespace

bool IsAscii(const std::string &bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

namespace {

// The first byte from i on that is not ASCII (bytes.size() when none),
// eight bytes at a time.
size_t SkipAscii(const std::string &bytes, size_t i) {
  uint64_t eight;
  while (i + sizeof eight <= bytes.size()) {
    memcpy(&eight, bytes.data() + i, sizeof eight);
    if ((eight & 0x8080808080808080ull) != 0) break;
    i += sizeof eight;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool IsValidUtf8(const std::string &bytes) {
  size_t pos = 0;
  char32_t cp;
  while ((pos = SkipAscii(bytes, pos)) < bytes.size()) {
    const size_t n = Utf8SequenceLength(bytes.data(), bytes.size(), pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}


std::string GbToUtf8(const std::string &gb, char32_t cpNone) {
  const GbTables &t = Tables();
  const unsigned char *s = reinterpret_cast<const unsigned char *>(gb.data());
  // Every byte or pair gives at most 3 bytes (a BMP character).
  std::string out(3 * gb.size(), '\0');
  char *o = &out[0];
  size_t pos = 0;
  while (pos < gb.size()) {
    size_t n;
    const char32_t cp = NextGbCharacter(t, s, gb.size(), pos, &n);
    o += EncodeUtf8(cp == 0 && s[pos] != 0 ? cpNone : cp, o);
    pos += n;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf8ToGb(const std::string &utf8) {
  const GbTables &t = Tables();
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    const size_t n = Utf8SequenceLength(utf8.data(), utf8.size(), pos, &cp);
    pos += n == 0 ? 1 : n;
    if (n == 1) {
      out += static_cast<char>(cp);
    } else if (n != 0 && cp <= 0xFFFF && t.cpToGb[cp] != 0) {
      out += static_cast<char>(t.cpToGb[cp] >> 8);
      out += static_cast<char>(t.cpToGb[cp] & 0xFF);
    } else {
      out += '?';
    }
  }
  return out;
}


bool IsGb2312Text(const std::string &bytes) {
  if (!IsValidUtf8(bytes)) return true;
  const GbTables &t = Tables();
  const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t size = bytes.size();
  auto isAsciiDigit = [s, size](size_t i) { return i < size && s[i] >= '0' && s[i] <= '9'; };
  auto isAsciiLetter = [s, size](size_t i) {
    return i < size && (s[i] | 0x20) >= 'a' && (s[i] | 0x20) <= 'z';
  };
  // The UTF-8 reading, a word at a time: a word is a run of pairs with no
  // ASCII byte between them.
  bool bAnyPair = false;
  bool bNotWords = false;           // a pair that is no letter, a word of two alphabets,
                                    // or a Greek or Cyrillic letter next to an ASCII one
  Alphabet firstAlphabet = Alphabet::kNone;  // of the first word
  bool bSeveralAlphabets = false;   // a later word is of another alphabet
  bool bLoneLetter = false;         // a finished word of one letter
  size_t wordEnd = 0;               // where the last pair ends: a pair there goes on its word
  Alphabet wordAlphabet = Alphabet::kNone;
  size_t nWordLetters = 0;
  // The GB2312 reading.
  bool bAllCommon = true;
  for (size_t i = SkipAscii(bytes, 0); i < size; i = SkipAscii(bytes, i + 1)) {
    const unsigned char b = s[i];
    // Valid UTF-8: b leads a sequence whose length its top bits give.
    if (i + 1 >= size || b < 0xC4 || b > 0xDF) return false;
    const unsigned char trail = s[i + 1];
    if (trail < 0xA1) return false;
    const Alphabet a = AlphabetOf((char32_t{b & 0x1Fu} << 6) | (trail & 0x3Fu));
    // Accented Latin letters and modifiers are written inside ASCII words
    // ("café"); Greek and Cyrillic letters are not, but hanzi are ("维C").
    // Digits sit next to letters of any alphabet ("5кг") and hanzi ("5元")
    // alike, so they leave the pair to be judged with its word.
    const bool bNextToLetter = (i > 0 && isAsciiLetter(i - 1)) || isAsciiLetter(i + 2);
    const bool bNextToDigit = (i > 0 && isAsciiDigit(i - 1)) || isAsciiDigit(i + 2);
    if ((bNextToLetter || bNextToDigit) && (a == Alphabet::kLatin || a == Alphabet::kNone))
      return false;
    if (a == Alphabet::kNone || bNextToLetter) bNotWords = true;
    if (bAnyPair && i == wordEnd) {
      if (a != wordAlphabet) bNotWords = true;
      ++nWordLetters;
    } else {
      if (nWordLetters == 1) bLoneLetter = true;
      if (!bAnyPair) firstAlphabet = a;
      else if (a != firstAlphabet) bSeveralAlphabets = true;
      wordAlphabet = a;
      nWordLetters = 1;
    }
    wordEnd = i + 2;
    bAnyPair = true;
    size_t n;
    bAllCommon = bAllCommon && IsCommonHanzi(NextGbCharacter(t, s, size, i, &n));
    ++i;
  }
  if (!bAnyPair) return false;
  if (nWordLetters == 1) bLoneLetter = true;
  if (bNotWords || (bSeveralAlphabets && bLoneLetter)) return true;
  return bAllCommon;
}

std::string ToUtf8(const std::string &bytes) {
  return IsGb2312Text(bytes) ? GbToUtf8(bytes) : bytes;
}

}  // namespace search_server
