// Server lists of orvik_query: calls per second with one server beside a list
// of three healthy ones (what parsing the list, planning the order and
// recording the outcome cost per call), and the time a call takes to fail
// over to a server that answers, from an entry that refuses, from one whose
// connects go unanswered (a dropped SYN: the connect budget), and from one
// that accepts and never answers (the attempt budget).
//
// Every failover call starts from a known state: the record is cleared and
// the answering server put behind the other entry, so the failing entry is
// always tried first.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OrvikAgentAPI.h"
#include "HostList.h"
#include "ServerHealth.h"
#include "bench_loopback.h"
#include "silent_listeners.h"

namespace {

using orvik_bench::LoopbackServer;

const char kQuery[] = "<index><no>1</no><cmd>benchmark query</cmd></index>";
constexpr int kDeadlineMs = 5000;

std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

std::unique_ptr<LoopbackServer> Answering(int nPorts = 1) {
  return LoopbackServer::Fixed(orvik_test::CompressToBlock("<result><total>1</total></result>"), nPorts);
}

// Reads each request and never answers until the benchmark is over.
std::unique_ptr<LoopbackServer> Silent() {
  return std::make_unique<LoopbackServer>([](int, const std::atomic<bool> &stop) {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
}

void Call(benchmark::State &state, const std::string &hosts,
          const orvik_query_options *options = nullptr) {
  char *reply = nullptr;
  const int rc = orvik_query_opts(hosts.c_str(), 9, kQuery, 0, 30, kDeadlineMs, options, &reply,
                                  nullptr);
  if (rc != ORVIK_OK) state.SkipWithError(orvik_last_error());
  orvik_free(reply);
}

// The same server in both, one thread listening on three ports: one port
// named alone, or the three listed as three servers. What differs is only
// the list.
void BM_OneServer(benchmark::State &state) {
  auto a = Answering(3);
  const std::string hosts = Local(a->port(0));
  for (auto _ : state) Call(state, hosts);
  state.SetItemsProcessed(state.iterations());
}

void BM_ListOfThree(benchmark::State &state) {
  auto a = Answering(3);
  const std::string hosts = Local(a->port(0)) + "," + Local(a->port(1)) + "," + Local(a->port(2));
  for (auto _ : state) Call(state, hosts);
  state.SetItemsProcessed(state.iterations());
}

// The two side by side in one loop, each iteration one call of each in
// turn, so that the machine's changing load weighs on both alike: the
// median time of each kind of call, and what the list adds in per cent.
void BM_OneServerBesideListOfThree(benchmark::State &state) {
  auto a = Answering(3);
  const std::string one = Local(a->port(0));
  const std::string list =
      Local(a->port(0)) + "," + Local(a->port(1)) + "," + Local(a->port(2));
  std::vector<double> oneNs, listNs;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Call(state, one);
    const auto t1 = std::chrono::steady_clock::now();
    Call(state, list);
    const auto t2 = std::chrono::steady_clock::now();
    oneNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    listNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  auto median = [](std::vector<double> &v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double nOne = median(oneNs), nList = median(listNs);
  state.counters["one_us"] = nOne / 1000;
  state.counters["list_us"] = nList / 1000;
  state.counters["list_cost_pct"] = nOne > 0 ? 100 * (nList - nOne) / nOne : 0;
}

// Three servers, each its own thread: what three processes taking turns on
// the cores add (the server side, not the library).
void BM_ListOfThreeThreads(benchmark::State &state) {
  auto a = Answering(), b = Answering(), c = Answering();
  const std::string hosts = Local(a->port()) + "," + Local(b->port()) + "," + Local(c->port());
  for (auto _ : state) Call(state, hosts);
  state.SetItemsProcessed(state.iterations());
}

// What a list adds to a call, without the network: parsing the list,
// planning the order, recording the success.
void BM_ListBookkeeping(benchmark::State &state) {
  const std::string hosts = "127.0.0.1:9001,127.0.0.1:9002,127.0.0.1:9003";
  CServerHealth &health = CServerHealth::Instance();
  std::vector<HostEntry> entries;
  std::string error;
  for (auto _ : state) {
    ParseHostList(hosts.c_str(), 9, &entries, &error);
    const std::vector<size_t> order = health.Plan(hosts, entries);
    health.Succeeded(entries[order[0]].Name());
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The failing entry first, the answering one after it.
void FailOver(benchmark::State &state, int failingPort, const orvik_query_options *options) {
  auto good = Answering();
  const std::string hosts = Local(failingPort) + "," + Local(good->port());
  CServerHealth &health = CServerHealth::Instance();
  for (auto _ : state) {
    health.Forget();
    health.Failed(Local(good->port()));
    Call(state, hosts, options);
  }
  health.Forget();
  state.SetItemsProcessed(state.iterations());
}

void BM_FailOverFromRefused(benchmark::State &state) {
  FailOver(state, orvik_test::RefusingPort(), nullptr);
}

// arg: the connect budget in ms (0: the default, 1000).
void BM_FailOverFromBlackHole(benchmark::State &state) {
  orvik_test::BlackHole hole;
  if (!hole.ok()) state.SkipWithError("the system answered every connect");
  const orvik_query_options options = {static_cast<int>(state.range(0)), 0};
  FailOver(state, hole.port(), &options);
}

// arg: the attempt budget in ms (0: the default, half of the 5 s deadline).
void BM_FailOverFromSilent(benchmark::State &state) {
  auto silent = Silent();
  const orvik_query_options options = {0, static_cast<int>(state.range(0))};
  FailOver(state, silent->port(), &options);
}

BENCHMARK(BM_OneServer)->UseRealTime();
BENCHMARK(BM_ListOfThree)->UseRealTime();
BENCHMARK(BM_ListOfThreeThreads)->UseRealTime();
BENCHMARK(BM_OneServerBesideListOfThree)->UseRealTime();
BENCHMARK(BM_ListBookkeeping);
BENCHMARK(BM_FailOverFromRefused)->UseRealTime();
BENCHMARK(BM_FailOverFromBlackHole)->ArgName("connect_budget_ms")->Arg(100)->Arg(0)
    ->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailOverFromSilent)->ArgName("attempt_budget_ms")->Arg(100)->Arg(0)
    ->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
