// Calls per second of orvik_query_client and of orvik_query against a
// loopback server thread,
// side by side with a minimal raw-socket client doing the same exchange
// (connect, send length and body, receive length and payload, close) without
// the library, with and without decompressing the payload.
//
//   mib:0  a short reply text (one block with a 3-byte header)
//   mib:1  a 1 MiB reply text (the mixed_1mib reference input)
//   mib:8  an 8 MiB reply text (the mixed benchmark corpus, about 2.1 MB on the wire)
//
// Replies released after every call (their memory reused by the next one)
// beside replies still held when the next call runs, as most programs hold
// them until orvik_query_client_exit: minflt_per_call counts the page faults
// of the process per call, which shows where fresh memory is touched.
//
// And how closely a deadline holds against a server that trickles its reply.
//
// Paced: the server sends its reply in 64 KiB pieces at a fixed rate (as a
// 1 Gbit/s or 100 Mbit/s link would deliver it); the call decodes while the
// reply arrives, so it should end soon after the last byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OrvikAgentAPI.h"
#include "Request.h"
#include "ReplyMemory.h"
#include "quicklz.h"
#include "bench_loopback.h"
#include "quicklz_corpus.h"

namespace {

using orvik_bench::LoopbackServer;
using orvik_bench::ReadExactly;
using orvik_bench::SendExactly;

std::string SmallText() {
  return "<result><total>3</total><doc id=\"1\">first hit</doc><doc id=\"2\">second hit</doc>"
         "<doc id=\"3\">third</doc></result>";
}

std::string LargeText() {
  std::ifstream in(std::string(ORVIK_VECTORS_DIR) + "/mixed_1mib.in", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  if (text.empty()) {  // no reference file: a generated text of the same size
    text.resize(1 << 20);
    uint32_t x = 1;
    for (char &c : text) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 20);
    }
  }
  return text;
}

struct Fixture {
  std::string text;
  std::string block;
  std::unique_ptr<LoopbackServer> server;
};

// mib: 0 (the small reply), 1 or 8.
Fixture &Shared(int mib) {
  static Fixture fixtures[3];
  const int which = mib == 0 ? 0 : mib == 1 ? 1 : 2;
  Fixture &f = fixtures[which];
  if (!f.server) {
    f.text = which == 0 ? SmallText() : which == 1 ? LargeText() : qlz_bench::MixedCorpus(8u << 20);
    f.block = orvik_test::CompressToBlock(f.text);
    f.server = LoopbackServer::Fixed(f.block);
  }
  return f;
}

const char kQuery[] = "<index><no>1</no><cmd>benchmark query</cmd></index>";

void SetLabels(benchmark::State &state, const Fixture &f) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
  state.counters["reply_bytes"] = static_cast<double>(f.text.size());
  state.counters["payload_bytes"] = static_cast<double>(f.block.size());
}

long MinorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Counts the process's minor page faults over a benchmark run.
class FaultCounter {
 public:
  explicit FaultCounter(benchmark::State &state) : state_(state), start_(MinorFaults()) {}
  ~FaultCounter() {
    state_.counters["minflt_per_call"] = benchmark::Counter(
        static_cast<double>(MinorFaults() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State &state_;
  long start_;
};

// How many replies the held benchmarks keep before releasing them all (with
// the clock stopped): up to 128 MiB of replies, at most 1,000.
int64_t HoldBatch(const Fixture &f) {
  const int64_t n = (int64_t{128} << 20) / static_cast<int64_t>(f.text.size() + 1);
  return n < 1 ? 1 : n > 1000 ? 1000 : n;
}

// The library call, as the console uses it: query, then release the reply.
void BM_Library(benchmark::State &state) {
  Fixture &f = Shared(static_cast<int>(state.range(0)));
  FaultCounter faults(state);
  for (auto _ : state) {
    const char *reply = orvik_query_client(kQuery, 0, 30, "127.0.0.1", f.server->port());
    if (reply == nullptr) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(reply[0]);
    orvik_query_client_exit();
  }
  SetLabels(state, f);
}

// The library call, its replies held as most programs hold them: every call
// lands in memory no reply has used before.
void BM_LibraryHeld(benchmark::State &state) {
  Fixture &f = Shared(static_cast<int>(state.range(0)));
  const int64_t batch = HoldBatch(f);
  int64_t held = 0;
  FaultCounter faults(state);
  for (auto _ : state) {
    const char *reply = orvik_query_client(kQuery, 0, 30, "127.0.0.1", f.server->port());
    if (reply == nullptr) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(reply[0]);
    if (++held == batch) {
      state.PauseTiming();
      orvik_query_client_exit();
      held = 0;
      state.ResumeTiming();
    }
  }
  orvik_query_client_exit();
  SetLabels(state, f);
}

// The embedding call: query into a reply the caller owns, then free it.
void BM_Modern(benchmark::State &state) {
  Fixture &f = Shared(static_cast<int>(state.range(0)));
  FaultCounter faults(state);
  for (auto _ : state) {
    char *reply = nullptr;
    size_t len = 0;
    if (orvik_query("127.0.0.1", f.server->port(), kQuery, 0, 30, 5000, &reply, &len) != ORVIK_OK) {
      state.SkipWithError(orvik_last_error());
      break;
    }
    benchmark::DoNotOptimize(reply[0]);
    orvik_free(reply);
  }
  SetLabels(state, f);
}

// The embedding call, the caller keeping its replies for a while.
void BM_ModernHeld(benchmark::State &state) {
  Fixture &f = Shared(static_cast<int>(state.range(0)));
  std::vector<char *> held;
  held.reserve(static_cast<size_t>(HoldBatch(f)));
  const auto release = [&held] {
    for (char *reply : held) orvik_free(reply);
    held.clear();
  };
  FaultCounter faults(state);
  for (auto _ : state) {
    char *reply = nullptr;
    size_t len = 0;
    if (orvik_query("127.0.0.1", f.server->port(), kQuery, 0, 30, 5000, &reply, &len) != ORVIK_OK) {
      state.SkipWithError(orvik_last_error());
      break;
    }
    benchmark::DoNotOptimize(reply[0]);
    held.push_back(reply);
    if (static_cast<int64_t>(held.size()) == HoldBatch(f)) {
      state.PauseTiming();
      release();
      state.ResumeTiming();
    }
  }
  release();
  SetLabels(state, f);
}

// A server that reads the request, then sends its reply one byte every
// 10 ms, far slower than any deadline below allows.
std::unique_ptr<LoopbackServer> TricklingServer() {
  return std::make_unique<LoopbackServer>([](int fd, const std::atomic<bool> &stop) {
    const char frame[] = {0, 0, 0, 8, 0x44, 8, 5, 'H', 'e', 'l', 'l', 'o'};
    for (char c : frame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stop || send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    }
  });
}

// How long a call with a deadline of D ms lasts against the trickling server
// (which would need 120 ms to finish): the time is reported per call, and
// overshoot_pct is how far past D the call returned, in percent of D.
void BM_DeadlineAgainstTrickle(benchmark::State &state) {
  static const std::unique_ptr<LoopbackServer> trickle = TricklingServer();
  LoopbackServer &server = *trickle;
  const int deadline_ms = static_cast<int>(state.range(0));
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    char *reply = nullptr;
    const int rc = orvik_query("127.0.0.1", server.port(), kQuery, 0, 30, deadline_ms, &reply, nullptr);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    if (rc != ORVIK_E_TIMEOUT) {
      orvik_free(reply);
      state.SkipWithError("the deadline did not fire");
      break;
    }
    if (ms > worst) worst = ms;
  }
  state.counters["worst_overshoot_pct"] = 100.0 * (worst - deadline_ms) / deadline_ms;
}

// Sends frame in pieces of kPacedPiece bytes, each once the link would have
// carried it whole: no earlier than the time its bytes and all before them
// take at mbit Mbit/s.
constexpr size_t kPacedPiece = 64 << 10;

void SendPaced(int fd, const std::string &frame, int mbit, const std::atomic<bool> &stop) {
  const auto t0 = std::chrono::steady_clock::now();
  const double ns_per_byte = 8000.0 / mbit;
  for (size_t at = 0; at < frame.size() && !stop; at += kPacedPiece) {
    const size_t len = frame.size() - at < kPacedPiece ? frame.size() - at : kPacedPiece;
    const double due_ns = static_cast<double>(at + len) * ns_per_byte;
    std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(static_cast<int64_t>(due_ns)));
    if (!SendExactly(fd, frame.data() + at, len)) break;
  }
}

LoopbackServer &PacedServer(int mib, int mbit) {
  static std::map<std::pair<int, int>, std::unique_ptr<LoopbackServer>> servers;
  std::unique_ptr<LoopbackServer> &server = servers[{mib, mbit}];
  if (!server) {
    const Fixture &f = Shared(mib);
    const uint32_t n = htonl(static_cast<uint32_t>(f.block.size()));
    std::string frame(reinterpret_cast<const char *>(&n), 4);
    frame += f.block;
    server = std::make_unique<LoopbackServer>(
        [frame, mbit](int fd, const std::atomic<bool> &stop) { SendPaced(fd, frame, mbit, stop); });
  }
  return *server;
}

// One call against the paced server (mbit:0: the unpaced one). wire_ms is
// how long the reply frame takes at the rate: the least a call can take.
void BM_PacedReply(benchmark::State &state) {
  const int mib = static_cast<int>(state.range(0));
  const int mbit = static_cast<int>(state.range(1));
  const Fixture &f = Shared(mib);
  LoopbackServer &server = mbit > 0 ? PacedServer(mib, mbit) : *Shared(mib).server;
  RequestParams params;
  params.sHosts = "127.0.0.1";
  params.nPort = server.port();
  params.sText = kQuery;
  params.nPageCount = 30;
  params.nTimeoutMs = 10000;
  params.bOriginal = true;
  for (auto _ : state) {
    char *text = nullptr;
    size_t len = 0;
    CRequest request;
    if (request.Begin(params) != ORVIK_OK || RunRequest(request, INVALID_SOCKET) != ORVIK_OK) {
      state.SkipWithError(request.Error().c_str());
      break;
    }
    request.TakeReply(&text, &len);
    if (len != f.text.size()) {
      state.SkipWithError("reply of the wrong length");
      FreeReplyMemory(text);
      break;
    }
    benchmark::DoNotOptimize(text[0]);
    FreeReplyMemory(text);
  }
  SetLabels(state, f);
  if (mbit > 0)
    state.counters["wire_ms"] = static_cast<double>(f.block.size() + 4) * 8.0 / (mbit * 1000.0);
}

// The same exchange by hand; with decompress set, also decodes the payload.
void RawExchange(benchmark::State &state, bool decompress) {
  Fixture &f = Shared(static_cast<int>(state.range(0)));
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(f.server->port()));
  const size_t q = strlen(kQuery);
  std::string body(12 + q, '\0');
  const uint32_t fields[3] = {htonl(0), htonl(30), htonl(static_cast<uint32_t>(q))};
  memcpy(body.data(), fields, 12);
  memcpy(body.data() + 12, kQuery, q);
  const uint32_t body_len = htonl(static_cast<uint32_t>(body.size()));
  std::vector<char> payload;
  std::vector<char> text;
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint32_t n = 0;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              SendExactly(fd, reinterpret_cast<const char *>(&body_len), 4) &&
              SendExactly(fd, body.data(), body.size()) &&
              ReadExactly(fd, reinterpret_cast<char *>(&n), 4);
    if (ok) {
      payload.resize(ntohl(n));
      ok = ReadExactly(fd, payload.data(), payload.size());
    }
    close(fd);
    if (ok && decompress) {
      size_t out = 0;
      if (!qlz_header_checked(payload.data(), payload.size(), nullptr, &out)) ok = false;
      text.resize(out + 1);
      ok = ok && qlz_decompress_safe(payload.data(), payload.size(), text.data(), out) == out;
    }
    if (!ok) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(payload.data());
  }
  SetLabels(state, f);
}

void BM_RawBaseline(benchmark::State &state) { RawExchange(state, false); }
void BM_RawDecompress(benchmark::State &state) { RawExchange(state, true); }

// Interleaved so that each library run sits next to its baselines, and each
// held run next to its released run.
BENCHMARK(BM_RawBaseline)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_Library)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_LibraryHeld)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_Modern)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_ModernHeld)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_RawDecompress)->ArgName("mib")->Arg(0)->UseRealTime();
BENCHMARK(BM_RawBaseline)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_Library)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_LibraryHeld)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_Modern)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_ModernHeld)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_RawDecompress)->ArgName("mib")->Arg(1)->UseRealTime();
BENCHMARK(BM_Library)->ArgName("mib")->Arg(8)->UseRealTime();
BENCHMARK(BM_LibraryHeld)->ArgName("mib")->Arg(8)->UseRealTime();
BENCHMARK(BM_Modern)->ArgName("mib")->Arg(8)->UseRealTime();
BENCHMARK(BM_ModernHeld)->ArgName("mib")->Arg(8)->UseRealTime();
BENCHMARK(BM_RawDecompress)->ArgName("mib")->Arg(8)->UseRealTime();
void PacedArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"mib", "mbit"});
  for (int mib : {0, 8}) b->Args({mib, 0});
  for (int mib : {1, 8})
    for (int mbit : {1000, 100}) b->Args({mib, mbit});
}
BENCHMARK(BM_PacedReply)->Apply(PacedArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadlineAgainstTrickle)->ArgName("deadline_ms")->Arg(50)->Arg(100)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
