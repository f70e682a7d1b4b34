// Throughput of the transliterated-name and number-word tests over a large
// GB2312 text. Both are linear scans: GetForeignType searches three
// transliteration sets (382, 125 and 252 characters) once per character of
// the word, IsAllNum a few small sets per character.
//
// The text is generated deterministically (fixed seed, no library
// distributions): transliterated names drawn from the sets' characters,
// numbers in ASCII, full-width and Chinese numerals, and ordinary words,
// separated by blanks and split into NUL-terminated words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Chinese/ChineseNum.h"
#include "Chinese/Foreign.h"
#include "seeded_rng.h"

namespace {

// Character pools, GB2312 bytes.
// Characters of Western transliterations.
const char kWesternPool[] =
    "\xB0\xA2\xB0\xA3\xB0\xB2\xB0\xC2\xB0\xCD\xB1\xB4\xB1\xC8\xB2\xA8\xB2\xBC\xB2\xE9\xB4\xEF\xB4\xF7"  // 阿埃安奥巴贝比波布查达戴
    "\xB5\xC2\xB5\xCF\xB6\xC5\xB6\xE0\xB6\xF7\xB6\xFB\xB7\xA8\xB7\xC6\xB7\xD1\xB8\xA5\xB8\xA3\xB8\xF1"  // 德迪杜多恩尔法菲费弗福格
    "\xB9\xFE\xBA\xBA\xBA\xD5\xBB\xAA\xBC\xAA\xBC\xD3\xBD\xDC\xBF\xA8\xBF\xAD\xBF\xC6\xBF\xCB\xBF\xE2"  // 哈汉赫华吉加杰卡凯科克库
    "\xC0\xAD\xC0\xB3\xC0\xBC\xC0\xCD\xC0\xD5\xC0\xD7\xC0\xEF\xC0\xFB\xC1\xD6\xC2\xAC\xC2\xB3\xC2\xDE"  // 拉莱兰劳勒雷里利林卢鲁罗
    "\xC2\xE5\xC2\xED\xC2\xF3\xC2\xFC\xC3\xB7\xC3\xC9\xC3\xD7\xC4\xAA\xC4\xB7\xC4\xC9\xC4\xE1\xC5\xB5"  // 洛马麦曼梅蒙米莫姆纳尼诺
    "\xC5\xC1\xC5\xE5\xC6\xD5\xC6\xE6\xC7\xC7\xC8\xF8\xC8\xFB\xC9\xA3\xC9\xAD\xC9\xB3\xCB\xB9\xCB\xF7"  // 帕佩普奇乔萨塞桑森沙斯索
    "\xCB\xFE\xCC\xA9\xCC\xD8\xCD\xD0\xCD\xDF\xCD\xFE\xCE\xAC\xCE\xD6\xCE\xF7\xCF\xA3\xD0\xBB\xD1\xC5"  // 塔泰特托瓦威维沃西希谢雅
    "\xD1\xC7\xD2\xC1\xD4\xBC\xD4\xF3\xD5\xB2\xD6\xEC\xD7\xC8";  // 亚伊约泽詹朱兹

// Characters of Russian transliterations.
const char kRussianPool[] =
    "\xCD\xDE\xD2\xAE\xBD\xDD\xB2\xEC\xB7\xF2\xBF\xC6\xC5\xB5\xCD\xDE\xCE\xAC\xC6\xE6\xCB\xB9\xBB\xF9"  // 娃耶捷察夫科诺娃维奇斯基
    "\xC2\xDE\xB2\xA8\xC2\xE5\xC4\xE1\xD1\xC7\xD2\xC1\xCD\xF2\xD0\xBB\xB6\xFB\xB8\xC7\xD2\xAE";  // 罗波洛尼亚伊万谢尔盖耶

// Characters of Japanese names.
const char kJapanesePool[] =
    "\xCC\xEF\xCC\xD9\xC6\xE9\xD3\xA3\xE4\xBA\xE4\xFE\xD6\xD0\xC9\xBD\xB1\xBE\xB4\xE5\xBE\xAE\xC9\xCF"  // 田藤崎樱浜濑中山本村井上
    "\xCB\xC9\xD4\xAD\xB4\xA8\xD2\xB0\xD0\xA1\xC1\xD6\xB8\xDF\xC7\xC5\xB6\xC9\xB1\xDF\xD7\xF4\xD2\xC1"  // 松原川野小林高桥渡边佐伊
    "\xC4\xBE\xCF\xC2\xBC\xAA";  // 木下吉

// Ordinary words, two characters each.
const char kOrdinaryPool[] =
    "\xCE\xD2\xC3\xC7\xD6\xD0\xB9\xFA\xBE\xAD\xBC\xC3\xB7\xA2\xD5\xB9\xCE\xCA\xCC\xE2\xC9\xE7\xBB\xE1"  // 我们中国经济发展问题社会
    "\xB9\xA4\xD7\xF7\xD5\xFE\xB8\xAE\xCE\xC4\xBB\xAF\xBD\xF1\xCC\xEC\xD1\xA7\xC9\xFA\xD1\xD0\xBE\xBF"  // 工作政府文化今天学生研究
    "\xB3\xC7\xCA\xD0\xB9\xFA\xBC\xD2\xCA\xD0\xB3\xA1\xB9\xD8\xCF\xB5\xC0\xFA\xCA\xB7\xC9\xFA\xBB\xEE"  // 城市国家市场关系历史生活
    "\xBC\xBC\xCA\xF5\xC8\xCB\xC3\xF1";  // 技术人民

// Chinese numerals.
const char kNumeralPool[] =
    "\xC1\xE3\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5\xCA\xAE\xB0\xD9"  // 零一二三四五六七八九十百
    "\xC7\xA7\xCD\xF2\xC1\xBD";  // 千万两

// Magnitude units.
const char kUnitPool[] =
    "\xB0\xD9\xC7\xA7\xCD\xF2\xD2\xDA";  // 百千万亿

const char kNameSeparator[] = "\xA1\xA4";  // ·

// Appends one two-byte character drawn from a pool (a string of such characters).
void AppendFrom(std::string &out, const char *pool, orvik_test::SeededRng &rng) {
  const std::uint32_t chars = static_cast<std::uint32_t>(std::strlen(pool) / 2);
  out.append(pool + 2 * rng.Below(chars), 2);
}

void AppendName(std::string &out, orvik_test::SeededRng &rng) {
  const std::uint32_t kind = rng.Below(10);
  const char *pool = kind < 6 ? kWesternPool : kind < 8 ? kRussianPool : kJapanesePool;
  const std::uint32_t length = 2 + rng.Below(4);
  for (std::uint32_t i = 0; i < length; ++i) {
    if (pool == kWesternPool && i == 2 && rng.Below(4) == 0) out += kNameSeparator;
    AppendFrom(out, pool, rng);
  }
}

void AppendAsciiNumber(std::string &out, orvik_test::SeededRng &rng) {
  const std::uint32_t digits = 1 + rng.Below(6);
  for (std::uint32_t i = 0; i < digits; ++i) out += static_cast<char>('0' + rng.Below(10));
  const std::uint32_t tail = rng.Below(8);
  if (tail == 0) out += ".5";
  if (tail == 1) out += '%';
  if (tail == 2) AppendFrom(out, kUnitPool, rng);
}

void AppendWideNumber(std::string &out, orvik_test::SeededRng &rng) {
  const std::uint32_t digits = 1 + rng.Below(4);
  for (std::uint32_t i = 0; i < digits; ++i) {
    out += '\xA3';
    out += static_cast<char>(0xB0 + rng.Below(10));
  }
  if (rng.Below(4) == 0) out += "\xA3\xAE\xA3\xB5";  // ．５
}

void AppendChineseNumber(std::string &out, orvik_test::SeededRng &rng) {
  const std::uint32_t length = 1 + rng.Below(4);
  for (std::uint32_t i = 0; i < length; ++i) AppendFrom(out, kNumeralPool, rng);
}

void AppendOrdinary(std::string &out, orvik_test::SeededRng &rng) {
  const std::uint32_t words = static_cast<std::uint32_t>(std::strlen(kOrdinaryPool) / 4);
  const std::uint32_t count = 1 + rng.Below(2);
  for (std::uint32_t i = 0; i < count; ++i) out.append(kOrdinaryPool + 4 * rng.Below(words), 4);
}

// The text split into words: one buffer with a NUL after each word, and a
// pointer to each word's start.
struct Corpus {
  std::string bytes;
  std::vector<const char *> words;
};

const Corpus &GetCorpus() {
  static const Corpus corpus = [] {
    constexpr std::uint32_t kWords = 200000;
    orvik_test::SeededRng rng(20260613);
    std::string text;
    for (std::uint32_t i = 0; i < kWords; ++i) {
      const std::uint32_t kind = rng.Below(100);
      if (kind < 30) AppendName(text, rng);
      else if (kind < 42) AppendAsciiNumber(text, rng);
      else if (kind < 50) AppendWideNumber(text, rng);
      else if (kind < 60) AppendChineseNumber(text, rng);
      else AppendOrdinary(text, rng);
      text += ' ';
    }
    Corpus c;
    c.bytes = text;
    for (char &ch : c.bytes) {
      if (ch == ' ') ch = '\0';
    }
    const char *p = c.bytes.data();
    const char *end = p + c.bytes.size();
    while (p < end) {
      c.words.push_back(p);
      p += std::strlen(p) + 1;
    }
    return c;
  }();
  return corpus;
}

void SetRates(benchmark::State &state, const Corpus &corpus) {
  const double words = static_cast<double>(corpus.words.size()) * static_cast<double>(state.iterations());
  state.counters["words"] = benchmark::Counter(words, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(corpus.bytes.size()) * state.iterations());
}

void BM_GetForeignType(benchmark::State &state) {
  const Corpus &corpus = GetCorpus();
  int types[3] = {0, 0, 0};
  for (auto _ : state) {
    types[0] = types[1] = types[2] = 0;
    for (const char *w : corpus.words) ++types[GetForeignType(w)];
    benchmark::DoNotOptimize(types);
  }
  SetRates(state, corpus);
  // How the words of one pass were typed, to show the mix is as intended.
  state.counters["type0"] = types[0];
  state.counters["type1"] = types[1];
  state.counters["type2"] = types[2];
}
BENCHMARK(BM_GetForeignType)->Unit(benchmark::kMillisecond);

void BM_IsAllNum(benchmark::State &state) {
  const Corpus &corpus = GetCorpus();
  size_t numbers = 0;
  for (auto _ : state) {
    numbers = 0;
    for (const char *w : corpus.words) {
      numbers += IsAllNum(reinterpret_cast<unsigned char *>(const_cast<char *>(w)), 0) ? 1 : 0;
    }
    benchmark::DoNotOptimize(numbers);
  }
  SetRates(state, corpus);
  // Words of one pass that are numbers in digits.
  state.counters["numbers"] = static_cast<double>(numbers);
}
BENCHMARK(BM_IsAllNum)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
