// Throughput of the string routines: the six hashes over URL-sized and long
// strings, the tokenizer and splitters over a large text, longest-prefix
// matching against a 100k-word sorted list and against entries up to a
// megabyte long, and an exhaustive round trip of
// the integer codec over all 2^30 values (a correctness sweep run as a
// benchmark; it fails the run on the first mismatch).
//
// Texts are generated deterministically (fixed seed, no library
// distributions): ASCII words of 1 to 10 letters separated by blanks, commas,
// periods and line breaks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Strings/IntCodec.h"
#include "Strings/Similarity.h"
#include "Strings/StrHash.h"
#include "Strings/Tokenizer.h"
#include "seeded_rng.h"

namespace {

std::string Word(orvik_test::SeededRng &rng, std::uint32_t maxLen) {
  std::string w;
  const std::uint32_t n = 1 + rng.Below(maxLen);
  for (std::uint32_t i = 0; i < n; ++i) w += static_cast<char>('a' + rng.Below(26));
  return w;
}

// About `bytes` of plain text: words, blanks, ", " and ".\n".
std::string PlainText(size_t bytes) {
  orvik_test::SeededRng rng(42);
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    text += Word(rng, 10);
    const std::uint32_t r = rng.Below(20);
    text += r == 0 ? ".\n" : r < 3 ? ", " : " ";
  }
  return text;
}

const std::string &LargeText() {
  static const std::string text = PlainText(4 << 20);
  return text;
}

std::vector<std::string> Urls() {
  orvik_test::SeededRng rng(7);
  std::vector<std::string> urls;
  for (int i = 0; i < 1024; ++i) {
    urls.push_back("http://www." + Word(rng, 10) + ".com/" + Word(rng, 10) + "/" + Word(rng, 10) +
                   ".html?id=" + std::to_string(rng.Below(100000)));
  }
  return urls;
}

// ---------------------------------------------------------------------------
// Hashes

using HashFn = std::uint64_t (*)(const char *);

void HashUrls(benchmark::State &state, HashFn hash) {
  const std::vector<std::string> urls = Urls();
  size_t bytes = 0;
  for (const std::string &u : urls) bytes += u.size();
  std::uint64_t sink = 0;
  for (auto _ : state) {
    for (const std::string &u : urls) sink += hash(u.c_str());
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["avg_len"] = static_cast<double>(bytes) / urls.size();
}

void HashLong(benchmark::State &state, HashFn hash) {
  const std::string text = LargeText().substr(0, 64 << 10);
  for (auto _ : state) benchmark::DoNotOptimize(hash(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

std::uint64_t UrlHash64(const char *p) { return UrlHash(p); }

BENCHMARK_CAPTURE(HashUrls, UrlHash, UrlHash64);
BENCHMARK_CAPTURE(HashLong, UrlHash, UrlHash64);
BENCHMARK_CAPTURE(HashUrls, ELFhash, ELFhash);
BENCHMARK_CAPTURE(HashLong, ELFhash, ELFhash);
BENCHMARK_CAPTURE(HashUrls, _hf, _hf);
BENCHMARK_CAPTURE(HashLong, _hf, _hf);
BENCHMARK_CAPTURE(HashUrls, Strhash, Strhash);
BENCHMARK_CAPTURE(HashLong, Strhash, Strhash);
BENCHMARK_CAPTURE(HashUrls, HfIp, HfIp);
BENCHMARK_CAPTURE(HashLong, HfIp, HfIp);
BENCHMARK_CAPTURE(HashUrls, Vesphash, Vesphash);
BENCHMARK_CAPTURE(HashLong, Vesphash, Vesphash);  // reads only the last 96 bytes

// ---------------------------------------------------------------------------
// Tokenizer and splitters

void BM_GetStrVector(benchmark::State &state) {
  const std::string &text = LargeText();
  tstrings tokens;
  for (auto _ : state) {
    GetStrVector(text.c_str(), " ,.\n", tokens);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens.size());
}
BENCHMARK(BM_GetStrVector)->Unit(benchmark::kMillisecond);

// The tokenizer alone, in place over a writable copy (no result strings).
void BM_StrTokenInPlace(benchmark::State &state) {
  std::string text = LargeText();
  size_t count = 0;
  for (auto _ : state) {
    CStrToken tokenizer(false);
    count = 0;
    for (char *t = tokenizer.GetToken(&text[0], nullptr, " ,.\n"); t != nullptr;
         t = tokenizer.GetToken(nullptr, nullptr, " ,.\n")) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrTokenInPlace)->Unit(benchmark::kMillisecond);

// Every line of a megabyte of the text through StrLine, with and without the
// "^^" enclosures (which may only look as far as each line's break).
void BM_StrLine(benchmark::State &state) {
  const bool bEnclosures = state.range(0) != 0;
  std::string text = LargeText().substr(0, 1 << 20);
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    char *cur = &text[0];
    while (cur != nullptr) {
      char *next = nullptr;
      char sep = 0;
      if (StrLine(cur, &next, &sep, nullptr, bEnclosures) == nullptr) break;
      ++lines;
      if (next != nullptr) *next = sep;
      cur = next;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_StrLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Split(benchmark::State &state) {
  const std::string &text = LargeText();
  tstrings pieces;
  for (auto _ : state) {
    gfn_bSplit(text.c_str(), pieces, ", ");
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["pieces"] = static_cast<double>(pieces.size());
}
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);

void BM_SplitOR(benchmark::State &state) {
  const std::string text = LargeText().substr(0, 10000);  // its whole window
  tstrings pieces;
  for (auto _ : state) {
    gfn_bSplitOR(text.c_str(), pieces, " ,.\n");
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitOR);

// ---------------------------------------------------------------------------
// Dictionary matching

void BM_MaxMatching(benchmark::State &state) {
  orvik_test::SeededRng rng(99);
  std::vector<std::string> words;
  while (words.size() < 100000) words.push_back(Word(rng, 8));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::vector<const char *> list;
  for (const std::string &w : words) list.push_back(w.c_str());

  // Match at the start of each word of a 64 KB text.
  const std::string text = LargeText().substr(0, 64 << 10);
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z' && (i == 0 || text[i - 1] < 'a')) starts.push_back(i);
  }
  size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (size_t at : starts) {
      std::int64_t id;
      matched += MaxMatching(text.c_str() + at, list.data(), list.size(), &id);
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * starts.size()));
  state.counters["words"] = static_cast<double>(list.size());
  state.counters["matched_bytes"] = static_cast<double>(matched);
}
BENCHMARK(BM_MaxMatching)->Unit(benchmark::kMillisecond);

// A line that is one long entry of a small list: the time should grow with
// the entry's length, not with its square.
void BM_MaxMatchingLongEntry(benchmark::State &state) {
  const std::string entry(static_cast<size_t>(state.range(0)), 'q');
  const std::string longer = entry + "r";
  std::vector<const char *> list = {"p", "q", entry.c_str(), longer.c_str(), "r"};
  size_t matched = 0;
  for (auto _ : state) {
    std::int64_t id;
    matched = MaxMatching(entry.c_str(), list.data(), list.size(), &id);
    benchmark::DoNotOptimize(matched);
  }
  if (matched != entry.size()) state.SkipWithError("wrong match length");
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MaxMatchingLongEntry)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// ---------------------------------------------------------------------------
// Integer codec

void BM_IntCodecExhaustiveRoundTrip(benchmark::State &state) {
  for (auto _ : state) {
    unsigned char buf[4];
    for (int v = 0; v <= 0x3FFFFFFF; ++v) {
      const int n = int_compress(v, buf);
      int back = -1;
      if (n == 0 || int_uncompress(buf, &back) != n || back != v) {
        state.SkipWithError(("round trip failed at " + std::to_string(v)).c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{1} << 30));
}
BENCHMARK(BM_IntCodecExhaustiveRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
