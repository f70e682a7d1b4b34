// QuickLZ codec throughput (MB/s of uncompressed data) and compression ratio
// on a generated 10 MiB mixed text and on the larger reference inputs, and
// on a text file of your own when ORVIK_BENCH_CORPUS names one.
//
//   build/release/bench/quicklz_bench --benchmark_filter=Mixed
//   bench/make_man_corpus.sh /tmp/man10.txt     (manual pages, licences)
//   ORVIK_BENCH_CORPUS=/tmp/man10.txt build/release/bench/quicklz_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qlz_blocks.h"
#include "quicklz.h"
#include "quicklz_corpus.h"
#include "quicklz_stream.h"

namespace {

// Bytes processed counts the uncompressed input once per iteration, so the reported rate is MB/s
// of plain text in both directions; ratio is input size over compressed size, e.g. 10 MiB
// compressed to 4 MiB gives 2.5.
void SetRatio(benchmark::State &state, const std::string &input,
              size_t block_size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
  state.counters["ratio"] =
      static_cast<double>(input.size()) / static_cast<double>(block_size);
}

void Compress(benchmark::State &state, const std::string *input) {
  // Sized past the input by QLZ_WORST_CASE_OVERHEAD, because data that does not shrink
  // (random_64k) compresses to more bytes than it started with.
  std::vector<char> block(input->size() + QLZ_WORST_CASE_OVERHEAD);
  // One state, allocated once outside the timed loop and reused by every iteration, so its
  // allocation is not part of the measured time.
  std::unique_ptr<qlz_state_compress> cstate(new qlz_state_compress());
  // Holds the last iteration's compressed size; the ratio is taken from it once the loop ends.
  size_t size = 0;
  for (auto _ : state) {
    size = qlz_compress(input->data(), block.data(), input->size(), cstate.get());
    benchmark::DoNotOptimize(size);
    // Makes the writes into block count as used, so the compressor's work cannot be optimized
    // away.
    benchmark::ClobberMemory();
  }
  SetRatio(state, *input, size);
}

void DecompressSafe(benchmark::State &state, const std::string *input) {
  // Compressed once before the loop, so only decoding is timed; the ratio comes from this block's
  // size.
  const std::string block = orvik_test::CompressToBlock(*input);
  // Exactly the text size, which is both the capacity given to qlz_decompress_safe and the length
  // a correct decode must return.
  std::vector<char> out(input->size());
  for (auto _ : state) {
    size_t n = qlz_decompress_safe(block.data(), block.size(), out.data(),
                                   out.size());
    if (n != input->size()) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  SetRatio(state, *input, block.size());
}

// The plain qlz_decompress takes no output capacity, so it depends on out already being the size
// of the text.
void DecompressKit(benchmark::State &state, const std::string *input) {
  const std::string block = orvik_test::CompressToBlock(*input);
  std::vector<char> out(input->size());
  std::unique_ptr<qlz_state_decompress> dstate(new qlz_state_decompress());
  for (auto _ : state) {
    size_t n = qlz_decompress(block.data(), out.data(), dstate.get());
    if (n != input->size()) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  SetRatio(state, *input, block.size());
}

// The stream decoder given the whole block, its text buffer starting at
// `first` bytes (0: the whole text) and doubling, moved by realloc, whenever
// the decoder asks for room: the cost of decoding into a buffer that grows
// with what arrives, next to DecompressSafe.
void DecompressStream(benchmark::State &state, const std::string *input,
                      size_t first) {
  const std::string block = orvik_test::CompressToBlock(*input);
  for (auto _ : state) {
    // A fresh decoder each iteration, so reading the header and setting up are part of each timed
    // decode.
    QlzStreamDecoder dec;
    if (dec.ReadHeader(block.data(), block.size(), block.size() * 85) !=
        QlzStreamDecoder::kDone) {
      state.SkipWithError("header refused");
      break;
    }
    const size_t n = dec.output_size();
    // A first of 0, or one larger than the text, starts at the whole text size and never grows;
    // otherwise growth runs from first.
    size_t capacity = first == 0 || first > n ? n : first;
    char *text = static_cast<char *>(std::malloc(capacity));
    dec.Start(text, capacity);
    QlzStreamDecoder::Status status;
    while ((status = dec.Feed(block.data(), block.size())) ==
           QlzStreamDecoder::kNeedRoom) {
      // Doubling is clamped to n, so the last buffer is exactly the text size: a 10 MiB text from
      // 64 KiB grows 128K, 256K, 512K, 1M, 2M, 4M, 8M, then 10 MiB, eight reallocs.
      capacity = 2 * capacity < n ? 2 * capacity : n;
      text = static_cast<char *>(std::realloc(text, capacity));
      // Grow gets the pointer realloc returned, since realloc may move the bytes already decoded.
      dec.Grow(text, capacity);
    }
    // The loop leaves on any status but kNeedRoom; only kDone counts as a successful decode.
    if (status != QlzStreamDecoder::kDone) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    // Freed every iteration, so the malloc and realloc calls are part of each measured decode.
    std::free(text);
  }
  SetRatio(state, *input, block.size());
}

// Five benchmarks per input, all holding the same pointer, so input must stay alive until the
// benchmarks have run.
void Register(const std::string &name, const std::string *input) {
  benchmark::RegisterBenchmark(("Compress/" + name).c_str(), Compress, input)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("DecompressSafe/" + name).c_str(),
                               DecompressSafe, input)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("DecompressKitApi/" + name).c_str(),
                               DecompressKit, input)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("DecompressStream/" + name).c_str(),
                               DecompressStream, input, size_t{0})
      ->Unit(benchmark::kMicrosecond);
  // The same stream benchmark with its buffer starting at 64 KiB instead of the whole text.
  benchmark::RegisterBenchmark(("DecompressStreamGrowing64KiB/" + name).c_str(),
                               DecompressStream, input, size_t{64} << 10)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv) {
  // Static so the pointer handed to Register stays valid while RunSpecifiedBenchmarks runs later.
  static const std::string corpus = qlz_bench::MixedCorpus();
  Register("Mixed10MiB", &corpus);
  static std::string own;
  if (const char *path = std::getenv("ORVIK_BENCH_CORPUS")) {
    own = qlz_bench::ReadFile(path);
    // An unreadable or empty file registers nothing.
    if (!own.empty()) Register("File", &own);
  }
  // Each string lives in its own allocation, so pointers already registered stay valid when the
  // vector reallocates as it grows.
  static std::vector<std::unique_ptr<std::string>> vectors;
  for (const char *name :
       {"mixed_1mib", "xml_search_20k", "gb2312_8k", "prose_4k",
        "spaces_table_3k", "text2k_random2k", "random_64k", "run_a_70000"}) {
    std::string data = qlz_bench::ReadFile(std::string(ORVIK_VECTORS_DIR) + "/" + name + ".in");
    // Reference inputs that cannot be read are skipped, not reported as failures.
    if (data.empty()) continue;
    vectors.emplace_back(new std::string(std::move(data)));
    Register(name, vectors.back().get());
  }
  benchmark::Initialize(&argc, argv);
  // Arguments the library did not consume end the run with status 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
