// Searches per second over loopback: plain, TLS resuming the last session,
// and TLS with a full handshake on every call; with the processor time each
// call costs the client and the server. The servers answer a canned reply,
// one connection at a time.
//
//   tls_bench [--benchmark_filter=...]
#include <time.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "OrvikAgentAPI.h"
#include "TlsSessionCache.h"
#include "bench_loopback.h"
#include "qlz_blocks.h"
#include "tls_test_server.h"

namespace {

const char kRequest[] = "<index><no>1</no><cmd>great wall</cmd></index>";

std::string Payload() { return orvik_test::CompressToBlock("<result><total>0</total></result>\n"); }

const std::string &Certs() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/orvik-tls-bench-XXXXXX";
    const char *made = mkdtemp(pattern);
    const std::string d = made != nullptr ? made : "";
    if (d.empty() || !orvik_test::MakeTestCertificates(d)) return std::string();
    return d;
  }();
  return dir;
}

long long ThreadCpuMicros() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

void BM_Plain(benchmark::State &state) {
  static auto server = orvik_bench::LoopbackServer::Fixed(Payload());
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  struct orvik_options o = ORVIK_OPTIONS_INIT;
  o.timeout_ms = 10000;
  const long long cpu0 = ThreadCpuMicros();
  for (auto _ : state) {
    char *reply = nullptr;
    if (orvik_query_ex(host.c_str(), 0, kRequest, 0, 30, &o, &reply, nullptr) != ORVIK_OK) {
      state.SkipWithError(orvik_last_error());
      break;
    }
    orvik_free(reply);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["client_cpu_us"] =
      static_cast<double>(ThreadCpuMicros() - cpu0) / static_cast<double>(state.iterations());
}

// resumed: 1 keeps the sessions (every call but the first resumes), 0
// forgets them before each call (a full handshake each time). version: 13
// lets the server speak TLS 1.3 (a resumed handshake still makes a new key
// exchange, for forward secrecy), 12 holds it to TLS 1.2 (a resumed
// handshake is the abbreviated one).
void BM_Tls(benchmark::State &state) {
  const bool resumed = state.range(0) == 1;
  const bool tls12 = state.range(1) == 12;
  if (Certs().empty()) {
    state.SkipWithError("the openssl command could not make certificates");
    return;
  }
  orvik_test::TlsServerConfig config;
  config.cert_file = Certs() + "/server.pem";
  config.key_file = Certs() + "/server.key";
  config.reply_frame = orvik_test::ReplyFrame(Payload());
  config.tls12_only = tls12;
  orvik_test::TlsTestServer server(config);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string ca = Certs() + "/ca.pem";
  struct orvik_options o = ORVIK_OPTIONS_INIT;
  o.timeout_ms = 10000;
  o.tls = 1;
  o.tls_ca_file = ca.c_str();
  ForgetAllTlsSessions();
  const long long cpu0 = ThreadCpuMicros();
  for (auto _ : state) {
    if (!resumed) ForgetAllTlsSessions();
    char *reply = nullptr;
    if (orvik_query_ex(host.c_str(), 0, kRequest, 0, 30, &o, &reply, nullptr) != ORVIK_OK) {
      state.SkipWithError(orvik_last_error());
      break;
    }
    orvik_free(reply);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["client_cpu_us"] = static_cast<double>(ThreadCpuMicros() - cpu0) / n;
  state.counters["server_cpu_us"] = static_cast<double>(server.CpuMicros()) / n;
  state.counters["resumed_share"] = server.Handshakes() > 0
      ? static_cast<double>(server.Resumed()) / server.Handshakes() : 0;
}

}  // namespace

BENCHMARK(BM_Plain)->UseRealTime();
BENCHMARK(BM_Tls)->ArgNames({"resumed", "version"})->ArgsProduct({{1, 0}, {13, 12}})->UseRealTime();

BENCHMARK_MAIN();
