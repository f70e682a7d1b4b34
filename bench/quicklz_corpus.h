// Deterministic ~10 MiB mixed text for the QuickLZ benchmarks: English prose,
// XML-like search replies and GB2312 Chinese text, in alternating chunks.
#ifndef ORVIK_BENCH_QUICKLZ_CORPUS_H
#define ORVIK_BENCH_QUICKLZ_CORPUS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// By its path, so that bench/codec_pair.sh builds this alone.
#include "../tests/support/seeded_rng.h"

namespace qlz_bench {

using orvik_test::SeededRng;

// The whole file at path, or an empty string when it cannot be read.
inline std::string ReadFile(const std::string &path) {
  // Read in 64 KiB pieces until fread returns 0; if a read fails partway, the bytes read up to
  // then are returned.
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  // Callers take the empty result to mean no file.
  if (f == nullptr) return data;
  char buf[1 << 16];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  fclose(f);
  return data;
}

// 256 common GB2312 characters, two bytes each.
static const char kGbChars[] =
    "\xB5\xC4\xD2\xBB\xCA\xC7\xD4\xDA\xB2\xBB\xC1\xCB\xD3\xD0\xBA\xCD\xC8\xCB\xD5\xE2\xD6\xD0\xB4\xF3\xCE\xAA\xC9\xCF\xB8\xF6\xB9\xFA"
    "\xCE\xD2\xD2\xD4\xD2\xAA\xCB\xFB\xCA\xB1\xC0\xB4\xD3\xC3\xC3\xC7\xC9\xFA\xB5\xBD\xD7\xF7\xB5\xD8\xD3\xDA\xB3\xF6\xBE\xCD\xB7\xD6"
    "\xB6\xD4\xB3\xC9\xBB\xE1\xBF\xC9\xD6\xF7\xB7\xA2\xC4\xEA\xB6\xAF\xCD\xAC\xB9\xA4\xD2\xB2\xC4\xDC\xCF\xC2\xB9\xFD\xD7\xD3\xCB\xB5"
    "\xB2\xFA\xD6\xD6\xC3\xE6\xB6\xF8\xB7\xBD\xBA\xF3\xB6\xE0\xB6\xA8\xD0\xD0\xD1\xA7\xB7\xA8\xCB\xF9\xC3\xF1\xB5\xC3\xBE\xAD\xCA\xAE"
    "\xC8\xFD\xD6\xAE\xBD\xF8\xD7\xC5\xB5\xC8\xB2\xBF\xB6\xC8\xBC\xD2\xB5\xE7\xC1\xA6\xC0\xEF\xC8\xE7\xCB\xAE\xBB\xAF\xB8\xDF\xD7\xD4"
    "\xB6\xFE\xC0\xED\xC6\xF0\xD0\xA1\xCE\xEF\xCF\xD6\xCA\xB5\xBC\xD3\xC1\xBF\xB6\xBC\xC1\xBD\xCC\xE5\xD6\xC6\xBB\xFA\xB5\xB1\xCA\xB9"
    "\xB5\xE3\xB4\xD3\xD2\xB5\xB1\xBE\xC8\xA5\xB0\xD1\xD0\xD4\xBA\xC3\xD3\xA6\xBF\xAA\xCB\xFC\xBA\xCF\xBB\xB9\xD2\xF2\xD3\xC9\xC6\xE4"
    "\xD0\xA9\xC8\xBB\xC7\xB0\xCD\xE2\xCC\xEC\xD5\xFE\xCB\xC4\xC8\xD5\xC4\xC7\xC9\xE7\xD2\xE5\xCA\xC2\xC6\xBD\xD0\xCE\xCF\xE0\xC8\xAB"
    "\xB1\xED\xBC\xE4\xD1\xF9\xD3\xEB\xB9\xD8\xB8\xF7\xD6\xD8\xD0\xC2\xCF\xDF\xC4\xDA\xCA\xFD\xD5\xFD\xD0\xC4\xB7\xB4\xC4\xE3\xC3\xF7"
    "\xBF\xB4\xD4\xAD\xD3\xD6\xC3\xB4\xC0\xFB\xB1\xC8\xBB\xF2\xB5\xAB\xD6\xCA\xC6\xF8\xB5\xDA\xCF\xF2\xB5\xC0\xC3\xFC\xB4\xCB\xB1\xE4"
    "\xCC\xF5\xD6\xBB\xC3\xBB\xBD\xE1\xBD\xE2\xCE\xCA\xD2\xE2\xBD\xA8\xD4\xC2\xB9\xAB\xCE\xDE\xCF\xB5\xBE\xFC\xBA\xDC\xC7\xE9\xD5\xDF"
    "\xD7\xEE\xC1\xA2\xB4\xFA\xCF\xEB\xD2\xD1\xCD\xA8\xB2\xA2\xCC\xE1\xD6\xB1\xCC\xE2\xB5\xB3\xB3\xCC\xD5\xB9\xCE\xE5\xB9\xFB\xC1\xCF"
    "\xCF\xF3\xD4\xB1\xB8\xEF\xCE\xBB\xC8\xEB\xB3\xA3\xCE\xC4\xD7\xDC\xB4\xCE\xC6\xB7\xCA\xBD\xBB\xEE\xC9\xE8\xBC\xB0\xB9\xDC\xCC\xD8"
    "\xBC\xFE\xB3\xA4\xC7\xF3\xC0\xCF\xCD\xB7\xBB\xF9\xD7\xCA\xB1\xDF\xC1\xF7\xC2\xB7\xBC\xB6\xC9\xD9\xCD\xBC\xC9\xBD\xCD\xB3\xBD\xD3"
    "\xD6\xAA\xBD\xCF\xBD\xAB\xD7\xE9\xBC\xFB\xBC\xC6\xB1\xF0\xCB\xFD\xCA\xD6\xBD\xC7\xC6\xDA\xB8\xF9\xC2\xDB\xD4\xCB\xC5\xA9\xD6\xB8"
    "\xB1\xB1\xBE\xA9\xBA\xA3\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6\xB7\xFE\xCE\xF1\xC6\xF7\xB2\xE9\xD1\xAF\xB5\xB5\xB1\xEA\xD5\xAA\xD2\xAA";

// The word bank of the English sentences; each word begins with a lowercase letter, which the
// capitalizing step depends on.
static const char *const kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as",
    "with", "be", "on", "not", "this", "by", "are", "or", "from", "at",
    "which", "an", "file", "search", "index", "server", "query", "option",
    "value", "program", "system", "output", "input", "license", "software",
    "copy", "terms", "page", "manual", "command", "default", "user",
    "directory", "name", "string", "number", "return", "error", "function",
    "may", "any", "all", "will", "if", "you", "must", "under", "each", "when",
    "document", "field", "result", "token", "compressed", "block", "header",
    "distribute", "modify", "version", "warranty", "without", "specified",
    "otherwise", "following", "conditions", "provided", "including"};

// Sentences and phrases are drawn from fixed banks with a skewed choice, so
// the text repeats itself about as much as manuals and licence texts do.
struct Banks {
  // The English sentences, each ending in ". ".
  std::vector<std::string> sentences;
  std::vector<std::string> phrases;  // GB2312
};

// Built once, on first use, from its own fixed seed 7, so the banks are the same in every run and
// do not draw on the generator the Append functions are given.
inline const Banks &TextBanks() {
  static const Banks banks = [] {
    Banks b;
    SeededRng rng(7);
    const size_t n_words = sizeof kWords / sizeof kWords[0];
    // 600 sentences, each 5 plus rng.Below(14) words long.
    for (int i = 0; i < 600; ++i) {
      std::string sentence;
      const size_t words = 5 + rng.Below(14);
      for (size_t w = 0; w < words; ++w) {
        std::string word = kWords[rng.Skewed(n_words)];
        // Turns the first letter to uppercase by its offset from 'a', so it relies on the word
        // starting with a lowercase letter.
        if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentence += word;
        // The last word gets ". " so that sentences appended back to back stay apart.
        sentence += (w + 1 == words) ? ". " : " ";
      }
      b.sentences.push_back(sentence);
    }
    // The literal's sizeof counts its closing NUL, hence the -1; the 512 remaining bytes give 256
    // two-byte characters.
    const size_t n_chars = (sizeof kGbChars - 1) / 2;
    for (int i = 0; i < 400; ++i) {
      std::string phrase;
      for (size_t c = 2 + rng.Below(9); c > 0; --c)
        phrase.append(kGbChars + 2 * rng.Skewed(n_chars), 2);
      b.phrases.push_back(phrase);
    }
    return b;
  }();
  return banks;
}

// Appends whole sentences until at least bytes more are in out, so it can run past the target by
// up to one sentence and a newline.
inline void AppendProse(std::string &out, SeededRng &rng, size_t bytes) {
  const Banks &banks = TextBanks();
  const size_t end = out.size() + bytes;
  while (out.size() < end) {
    out += banks.sentences[rng.Skewed(banks.sentences.size())];
    // A line break follows a sentence whenever rng.Below(6) yields 0.
    if (rng.Below(6) == 0) out += "\n";
  }
}

// Like AppendProse, it stops once at least bytes are added; the separators appended are whole
// two-byte characters or a newline.
inline void AppendGb(std::string &out, SeededRng &rng, size_t bytes) {
  const Banks &banks = TextBanks();
  const size_t end = out.size() + bytes;
  while (out.size() < end) {
    out += banks.phrases[rng.Skewed(banks.phrases.size())];
    const size_t r = rng.Below(8);
    if (r == 0) out += "\xA1\xA3";  // full stop
    else if (r < 3) out += "\xA3\xAC";  // comma
    else if (r == 3) out += "\n";
  }
}

// The target counts the opening tags too, and a doc entry is finished once begun, so a reply can
// run past it by one entry plus the closing tag.
inline void AppendXmlReply(std::string &out, SeededRng &rng, size_t bytes) {
  const size_t end = out.size() + bytes;
  char line[160];
  out += "<result><total>";
  out += std::to_string(rng.Below(100000));
  out += "</total>\n";
  while (out.size() < end) {
    // snprintf cuts a line longer than the 160-byte buffer instead of writing past it.
    snprintf(line, sizeof line,
             "<doc><id>%u</id><date>2024-%02u-%02u</date>"
             "<url>http://news.example.cn/%u/%u.html</url><title>",
             rng.Next() % 1000000, 1 + rng.Next() % 12, 1 + rng.Next() % 28,
             rng.Next() % 100, rng.Next() % 100000);
    out += line;
    // The title and snippet draw on the same generator as the entry, so the whole reply follows
    // from the one seed.
    AppendGb(out, rng, 12 + rng.Below(20));
    out += "</title><snippet>";
    if (rng.Below(2)) AppendProse(out, rng, 60 + rng.Below(100));
    else AppendGb(out, rng, 60 + rng.Below(100));
    out += "</snippet></doc>\n";
  }
  out += "</result>\n";
}

// The corpus: chunks of 2..34 KiB of each kind, in a fixed pseudo-random
// order, until 10 MiB.
inline std::string MixedCorpus(size_t size = 10u << 20) {
  // A fixed seed, so the corpus is the same in every run, and a smaller size yields the first
  // bytes of a larger one, as the bank building takes no values from this generator.
  SeededRng rng(20240601);
  std::string out;
  // 64 KiB of slack for the last chunk, which begins below size and may run past it.
  out.reserve(size + 64 * 1024);
  while (out.size() < size) {
    const size_t chunk = 2048 + rng.Below(32 * 1024);
    // The kind of each chunk is drawn from the same generator, so the order of kinds is fixed as
    // well.
    switch (rng.Below(3)) {
      case 0: AppendProse(out, rng, chunk); break;
      case 1: AppendXmlReply(out, rng, chunk); break;
      default: AppendGb(out, rng, chunk); break;
    }
  }
  // Cuts the last chunk's overshoot so the length is exactly size; the cut may fall inside a
  // two-byte character or an XML element.
  out.resize(size);
  return out;
}

}  // namespace qlz_bench

#endif  // ORVIK_BENCH_QUICKLZ_CORPUS_H
