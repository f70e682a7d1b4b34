// A plain model of the QuickLZ level-1 compressor, written for clarity, not
// speed: greedy, one table slot per hash, the run case, the ratio test,
// groups of 31 tokens (docs/quicklz_format.md, "How the compressor chooses
// tokens"). It gives the QuickLZ kit's bytes for every reference block, so the
// real compressor, whatever shortcuts it takes, must give the model's.
#ifndef ORVIK_FUZZ_QUICKLZ_MODEL_H
#define ORVIK_FUZZ_QUICKLZ_MODEL_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace qlz_model {

inline void Put16(std::string &out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32At(std::string &out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

inline unsigned HashAt(const unsigned char *p) {
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return (v ^ (v >> 12)) & 0xFFF;
}

// The block the kit makes of input[0..n), built step by step from the rules.
inline std::string ModelCompress(const std::string &input) {
  const size_t n = input.size();
  const unsigned char *in = reinterpret_cast<const unsigned char *>(input.data());
  std::string body(4, '\0');  // room for the first control word
  size_t word_at = 0;
  uint32_t word = 0;  // token i of the group is bit i; 1 = match
  unsigned tokens = 0;
  auto close_group = [&] {
    Put32At(body, word_at, word | 0x80000000u);
    word_at = body.size();
    body.append(4, '\0');
    word = 0;
    tokens = 0;
  };

  std::vector<long> slot(4096, -1);
  size_t p = 0;
  size_t last_match_end = 0;
  bool stored = false;
  if (n >= 17) {
    while (p <= n - 17) {
      if (tokens == 31) {
        if (p > n / 2 && body.size() > p - p / 32) {
          stored = true;
          break;
        }
        close_group();
      }
      size_t len = 0;
      unsigned h = 0;
      if (p > 0) {  // position 0 is never entered, so never a source
        h = HashAt(in + p);
        const long old = slot[h];
        slot[h] = static_cast<long>(p);
        if (old >= 0 && memcmp(in + old, in + p, 3) == 0) {
          const size_t back = p - static_cast<size_t>(old);
          bool run = back == 1 && p - last_match_end >= 3 && p >= 4;
          for (size_t k = p - 3; run && k <= p + 3; ++k) run = in[k] == in[p];
          if (back >= 3 || run) {
            size_t cap = n - 4 - p;
            if (cap > 255) cap = 255;
            len = 3;
            while (len < cap && in[old + len] == in[p + len]) ++len;
          }
        }
      }
      if (len != 0) {
        if (len <= 17) {
          Put16(body, (h << 4) | static_cast<uint32_t>(len - 2));
        } else {
          Put16(body, h << 4);
          body += static_cast<char>(len);
        }
        word |= 1u << tokens;
        p += len;
        last_match_end = p;
      } else {
        body += static_cast<char>(in[p]);
        ++p;
      }
      ++tokens;
    }
  }

  std::string block;
  const bool long_header = n >= 216;
  if (stored) {
    body = input;
  } else {
    while (p < n) {
      if (tokens == 31) close_group();
      body += static_cast<char>(in[p++]);
      ++tokens;
    }
    Put32At(body, word_at, word | 0x80000000u);
    if (body.size() < 9) body.resize(9, '\0');
  }
  const size_t total = (long_header ? 9 : 3) + body.size();
  const char flags = static_cast<char>(0x44 | (stored ? 0 : 1) | (long_header ? 2 : 0));
  block += flags;
  if (long_header) {
    block.append(8, '\0');
    Put32At(block, 1, static_cast<uint32_t>(total));
    Put32At(block, 5, static_cast<uint32_t>(n));
  } else {
    block += static_cast<char>(total);
    block += static_cast<char>(n);
  }
  return block + body;
}

}  // namespace qlz_model

#endif  // ORVIK_FUZZ_QUICKLZ_MODEL_H
