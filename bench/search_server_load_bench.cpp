// Load on a running search_server (the shipped program, started afresh for
// each benchmark on 127.0.0.1 with the sample corpus, or the folder named by
// ORVIK_BENCH_SERVER_CORPUS; ORVIK_BENCH_SERVER names another build of the
// program, to compare two side by side): queries per second from 1 and 4 client
// threads over raw sockets, alone and while others try to get in the way
// (the others connect from 127.0.0.2, another client to the server):
//
//   0 quiet:      nothing else
//   1 slow200:    200 connections that sent one byte of a request and wait
//   2 maxquery:   one client sending maximal (1 MiB, 500,000-term) queries
//                 back to back
//   3 invalid2:   two clients sending 1 MiB of 0xFF bytes as queries, back to
//                 back
//   4 unread200:  200 connections that sent a search for "beijing" with page
//                 count 1000 and never read the reply
//   5 flood:      one client connecting and closing at once, over and over
//   6 abandoned:  one client sending searches for "beijing" with page count
//                 1000 and closing each connection right after sending
//   7 flood11k:   flood at 11,000 connections a second (the rate of the
//                 reported flood: 394,457 connections in 36 s)
//   8 abandoned3k: abandoned at 3,300 searches a second (the reported burst:
//                 2,000 in 0.6 s)
//   9 spin:       no attack at all: one thread of this process busy-looping,
//                 the control for how much of an attacker's effect is only
//                 its own CPU use (the attackers run on the same 2 cores as
//                 the server and the measured clients)
//
// Counters: items_per_second (normal queries answered), failed (normal
// queries without a proper result; should be 0), server_peak_rss_MiB (the
// server's VmHWM at the end), and the attacker's requests sent (attacks, and
// attacks_per_s over the scene's life).
//
// BM_HugeQuery: the server's CPU time (utime + stime from /proc) per 1 MiB
// query of each kind of bytes, one client, back to back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "loopback_client.h"
#include "quicklz.h"

extern char **environ;

namespace {

using orvik_test::ConnectLoopback;

enum Background {
  kQuiet, kSlow200, kMaxQuery, kInvalid2, kUnread200, kFlood, kAbandoned,
  kFloodPaced, kAbandonedPaced, kSpin
};

std::string Frame(const std::string &sText, uint32_t nPageCount = 30) {
  std::string f;
  auto put = [&f](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(v >> shift);
  };
  put(static_cast<uint32_t>(12 + sText.size()));
  put(0);
  put(nPageCount);
  put(static_cast<uint32_t>(sText.size()));
  return f + sText;
}

std::string Envelope(const std::string &sQuery) {
  return Frame("<index><no>1</no><cmd>" + sQuery + "</cmd></index>");
}

// The address the attackers connect from: another address of the loopback
// net, so that the server sees them as another client than the measured
// ones (127.0.0.1), as it would a hostile host.
const char kAttacker[] = "127.0.0.2";

// One exchange; the decompressed reply text, empty on any failure.
std::string Exchange(int port, const std::string &frame, const char *sFrom = nullptr) {
  const int fd = ConnectLoopback(port, sFrom);
  if (fd < 0) return std::string();
  std::string got;
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
    char buf[65536];
    ssize_t r;
    while ((r = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  if (got.size() < 4) return std::string();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(got.data());
  const int32_t n = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                         (uint32_t{p[2]} << 8) | uint32_t{p[3]});
  const size_t mag = n < 0 ? static_cast<size_t>(-static_cast<int64_t>(n)) : static_cast<size_t>(n);
  size_t nBlock = 0, nText = 0;
  if (got.size() != 4 + mag || mag == 0 ||
      !qlz_header_checked(got.data() + 4, mag, &nBlock, &nText) || nBlock != mag)
    return std::string();
  std::string text(nText, '\0');
  if (qlz_decompress_safe(got.data() + 4, mag, &text[0], nText) != nText) return std::string();
  return text;
}

class Server {
 public:
  bool Start() {
    char tmpl[] = "/tmp/search_server_load_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    const std::string portFile = dir_ + "/port";
    const char *corpus = getenv("ORVIK_BENCH_SERVER_CORPUS");
    const char *program = getenv("ORVIK_BENCH_SERVER");
    std::vector<std::string> args{program != nullptr ? program : ORVIK_SEARCH_SERVER, "--corpus",
                                  corpus != nullptr ? corpus : ORVIK_SOURCE_DIR "/samples/corpus",
                                  "--port-file", portFile, "--timeout", "60"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(portFile);
      if (in >> port_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int port() const { return port_; }
  // User and system CPU time the server has used, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from the 3rd field
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  double PeakRssMiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/err").c_str());
      rmdir(dir_.c_str());
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// A 1 MiB query text of each kind of bytes (BM_HugeQuery's argument).
enum HugeKind {
  kAsciiTerms, kAsciiWord, kInvalidBytes, kGbHanzi, kUtf8Hanzi, kGreek, kGreekWord, kEmoji,
  kAsciiSpaces
};

std::string HugeText(HugeKind kind) {
  const size_t n = (1u << 20) - 64;
  std::string q;
  const char *unit = "a ";
  switch (kind) {
    case kAsciiTerms: unit = "a "; break;
    case kAsciiWord: unit = "a"; break;
    case kInvalidBytes: return std::string(n, '\xFF');
    case kGbHanzi: unit = "\xB1\xB1\xBE\xA9"; break;  // 北京 in GB2312
    case kUtf8Hanzi: unit = "北京"; break;
    case kGreek: unit = "και "; break;
    case kGreekWord: unit = "α"; break;
    case kEmoji: unit = "\xF0\x9F\x98\x80"; break;  // U+1F600, a separator
    case kAsciiSpaces: unit = " "; break;
  }
  while (q.size() + strlen(unit) <= n) q += unit;
  return q;
}

// The flood's connection: opened and closed at once.
struct ConnectAndClose {
  int port;
  void operator()() const {
    const int fd = ConnectLoopback(port, kAttacker);
    if (fd >= 0) close(fd);
  }
};

// The abandoned search: sent, and the connection closed at once.
struct SendAndClose {
  int port;
  const std::string *pFrame;
  void operator()() const {
    const int fd = ConnectLoopback(port, kAttacker);
    if (fd < 0) return;
    const ssize_t r = send(fd, pFrame->data(), pFrame->size(), MSG_NOSIGNAL);
    (void)r;
    close(fd);
  }
};

// What runs beside the measured clients, for one benchmark.
struct Scene {
  Server server;
  std::vector<int> idleFds;
  std::atomic<bool> bStop{false};
  std::atomic<long> nAttacks{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::vector<std::thread> attackers;

  // Runs body over and over on a thread of its own until the scene ends.
  template <typename Body>
  void Loop(Body body) {
    attackers.emplace_back([this, body]() {
      while (!bStop.load()) {
        body();
        ++nAttacks;
      }
    });
  }

  // The same, at most nPerSecond times a second (sleeping between runs).
  template <typename Body>
  void LoopAtRate(double nPerSecond, Body body) {
    attackers.emplace_back([this, nPerSecond, body]() {
      const auto start = std::chrono::steady_clock::now();
      for (long n = 0; !bStop.load(); ++n) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(n / nPerSecond)));
        body();
        ++nAttacks;
      }
    });
  }

  bool Start(Background bg) {
    if (!server.Start()) return false;
    const int port = server.port();
    static const std::string maxQuery = Envelope(HugeText(kAsciiTerms));
    static const std::string invalid = Frame(HugeText(kInvalidBytes));
    static const std::string bigSearch = Frame("<index><no>1</no><cmd>beijing</cmd></index>", 1000);
    switch (bg) {
      case kQuiet:
        break;
      case kSlow200:
      case kUnread200:
        for (int i = 0; i < 200; ++i) {
          const int fd = ConnectLoopback(port, kAttacker);
          const std::string &sent = bg == kSlow200 ? std::string(1, '\0') : bigSearch;
          if (fd < 0 || send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(sent.size()))
            return false;
          idleFds.push_back(fd);
        }
        break;
      case kMaxQuery:
        Loop([port]() { Exchange(port, maxQuery, kAttacker); });
        break;
      case kInvalid2:
        for (int i = 0; i < 2; ++i) Loop([port]() { Exchange(port, invalid, kAttacker); });
        break;
      case kFlood:
        Loop(ConnectAndClose{port});
        break;
      case kAbandoned:
        Loop(SendAndClose{port, &bigSearch});
        break;
      case kFloodPaced:
        LoopAtRate(11000, ConnectAndClose{port});
        break;
      case kAbandonedPaced:
        LoopAtRate(3300, SendAndClose{port, &bigSearch});
        break;
      case kSpin:
        Loop([]() {
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
          while (std::chrono::steady_clock::now() < until) {
          }
        });
        break;
    }
    return true;
  }
  ~Scene() {
    bStop.store(true);
    for (std::thread &t : attackers) t.join();
    for (int fd : idleFds) close(fd);
  }
};

Scene *g_pScene = nullptr;
std::atomic<long> g_nFailed{0};

void BM_Queries(benchmark::State &state) {
  const Background bg = static_cast<Background>(state.range(0));
  if (state.thread_index() == 0) {
    g_nFailed.store(0);
    g_pScene = new Scene;
    if (!g_pScene->Start(bg)) state.SkipWithError("search_server did not start");
  }
  static const std::string frames[] = {Envelope("beijing"), Envelope("tea"),
                                       Envelope("北京"), Envelope("great wall"),
                                       Envelope("history of tea")};
  size_t i = static_cast<size_t>(state.thread_index());
  long nDone = 0;
  for (auto _ : state) {
    const std::string reply = Exchange(g_pScene->server.port(), frames[i++ % 5]);
    if (reply.rfind("<result><total>", 0) != 0) ++g_nFailed;
    ++nDone;
  }
  state.SetItemsProcessed(nDone);
  if (state.thread_index() == 0) {
    state.counters["failed"] = static_cast<double>(g_nFailed.load());
    state.counters["server_peak_rss_MiB"] = g_pScene->server.PeakRssMiB();
    state.counters["attacks"] = static_cast<double>(g_pScene->nAttacks.load());
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - g_pScene->started;
    state.counters["attacks_per_s"] =
        static_cast<double>(g_pScene->nAttacks.load()) / elapsed.count();
    delete g_pScene;
    g_pScene = nullptr;
  }
}

void Scenarios(benchmark::internal::Benchmark *b) {
  b->ArgName("background");
  for (int bg : {kQuiet, kSlow200, kMaxQuery, kInvalid2, kUnread200, kFlood, kAbandoned,
                 kFloodPaced, kAbandonedPaced, kSpin})
    b->Arg(bg);
  for (int threads : {1, 4}) b->Threads(threads);
}

BENCHMARK(BM_Queries)->Apply(Scenarios)->UseRealTime()->MinTime(2.0);

void BM_HugeQuery(benchmark::State &state) {
  Server server;
  if (!server.Start()) {
    state.SkipWithError("search_server did not start");
    return;
  }
  const std::string frame = Envelope(HugeText(static_cast<HugeKind>(state.range(0))));
  long nAnswered = 0;
  const double cpu0 = server.CpuSeconds();
  for (auto _ : state)
    if (!Exchange(server.port(), frame).empty()) ++nAnswered;
  const double cpu = server.CpuSeconds() - cpu0;
  state.counters["answered"] = static_cast<double>(nAnswered);
  state.counters["server_cpu_ms_per_query"] =
      state.iterations() > 0 ? 1000.0 * cpu / static_cast<double>(state.iterations()) : 0;
}

// 0 "a a a ...", 1 "aaa...", 2 0xFF bytes, 3 GB2312 北京..., 4 UTF-8 北京...,
// 5 "και και ...", 6 "ααα..." (one word), 7 emoji, 8 spaces
BENCHMARK(BM_HugeQuery)
    ->ArgName("kind")
    ->DenseRange(kAsciiTerms, kAsciiSpaces)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
