// Driver of codec_pair.sh: two builds of the codec in one program, timed in
// alternation on the same buffers, so that both meet the same machine state.
// The script links the two builds in both orders, because link order alone
// makes one side run a few per cent faster, through where its code lands.
//
//   codec_pair FILE ROUNDS     (FILE empty: the generated mixed corpus)
//
// Prints, for compression and for the safe decoder, each side's median
// MiB/s and the median of the per-round ratios new/old, then one line per
// codec for the script: "ratio <name> <value>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quicklz.h"
#include "quicklz_corpus.h"

extern "C" {
size_t qlz_compress_old(const void *, char *, size_t, qlz_state_compress *);
size_t qlz_compress_new(const void *, char *, size_t, qlz_state_compress *);
size_t qlz_decompress_safe_old(const char *, size_t, void *, size_t);
size_t qlz_decompress_safe_new(const char *, size_t, void *, size_t);
}

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times f() for each side in every round, the side that goes first
// alternating, and reports the medians. Returns the median ratio new/old of
// speeds.
template <typename Old, typename New>
double Compare(const char *name, size_t bytes, int rounds, Old run_old,
               New run_new) {
  std::vector<double> old_mbs, new_mbs, ratios;
  const auto time = [](auto &&f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (int r = 0; r < rounds; ++r) {
    double t_old, t_new;
    if (r % 2 == 0) {
      t_old = time(run_old);
      t_new = time(run_new);
    } else {
      t_new = time(run_new);
      t_old = time(run_old);
    }
    old_mbs.push_back(static_cast<double>(bytes) / t_old / 1048576.0);
    new_mbs.push_back(static_cast<double>(bytes) / t_new / 1048576.0);
    ratios.push_back(t_old / t_new);
  }
  const double ratio = Median(ratios);
  printf("%-16s old median %.0f   new median %.0f   new/old per round %.3f\n",
         name, Median(old_mbs), Median(new_mbs), ratio);
  return ratio;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: codec_pair FILE ROUNDS\n");
    return 2;
  }
  const std::string input =
      argv[1][0] != '\0' ? qlz_bench::ReadFile(argv[1]) : qlz_bench::MixedCorpus();
  const int rounds = atoi(argv[2]);
  if (input.empty() || rounds < 1) {
    fprintf(stderr, "codec_pair: no input or no rounds\n");
    return 2;
  }
  const size_t n = input.size();
  std::vector<char> block_old(n + QLZ_WORST_CASE_OVERHEAD);
  std::vector<char> block_new(n + QLZ_WORST_CASE_OVERHEAD);
  auto state = std::make_unique<qlz_state_compress>();
  size_t size_old = 0, size_new = 0;
  const double compress = Compare(
      "compress", n, rounds,
      [&] {
        size_old = qlz_compress_old(input.data(), block_old.data(), n,
                                    state.get());
      },
      [&] {
        size_new = qlz_compress_new(input.data(), block_new.data(), n,
                                    state.get());
      });
  if (size_old == 0 || size_old != size_new ||
      memcmp(block_old.data(), block_new.data(), size_old) != 0) {
    fprintf(stderr, "codec_pair: the two compressors' blocks differ\n");
    return 1;
  }
  std::vector<char> out_old(n), out_new(n);
  size_t got_old = 0, got_new = 0;
  const double decompress = Compare(
      "decompress_safe", n, rounds,
      [&] {
        got_old = qlz_decompress_safe_old(block_old.data(), size_old,
                                          out_old.data(), n);
      },
      [&] {
        got_new = qlz_decompress_safe_new(block_old.data(), size_old,
                                          out_new.data(), n);
      });
  if (got_old != n || got_new != n ||
      memcmp(out_old.data(), input.data(), n) != 0 ||
      memcmp(out_new.data(), input.data(), n) != 0) {
    fprintf(stderr, "codec_pair: a decoder did not give back the input\n");
    return 1;
  }
  printf("ratio compress %.4f\nratio decompress_safe %.4f\n", compress,
         decompress);
  return 0;
}
