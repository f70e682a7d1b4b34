// Load on a running search_server (the shipped program, started afresh for
// each benchmark on 127.0.0.1 with the sample corpus, or the folder named by
// ORVIK_BENCH_SERVER_CORPUS: make_server_corpus.sh writes 3,200 manual pages,
// on which the costly scenes' searches cost what they would on a real corpus,
// where on the 26 sample files every search is cheap; ORVIK_BENCH_SERVER names another build of the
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
//  10 announce4200: 4,200 connections that each sent a length field of
//                 64 KiB and nothing more, each renewed every 10 s
//  11 costly250:  250 addresses (127.0.2.x) each keeping one costly search
//                 outstanding (64 common words, page count 1000)
//  12 capidle2:   the connection cap (here --max-connections 2000) held by
//                 idle connections from two addresses, reopened as they close
//  13 queue2x600: two addresses each keeping 300 short and 300 long (5 KiB)
//                 costly searches outstanding
//  14 trickle300: 300 connections trickling 1 MiB bodies (1 KiB every 100 ms)
//                 while genuine 1 MiB queries come from the same address
//                 (counters genuine_ok and genuine_busy)
//  15 tlsflood:   the server also serves TLS (--tls-port, certificates made
//                 for the run); two clients open TLS connections to it, do
//                 a full handshake (no session offered) and close, over and
//                 over (attacks: handshakes completed)
//  16 tlsquiet:   the same server, nothing else (the baseline of tlsflood)
//
// BM_TlsQueries: the same, with the measured clients speaking TLS through
// the library (verified, sessions resumed), in scenes tlsquiet and tlsflood.
//
// Counters: items_per_second (normal queries answered), failed (normal
// queries without a proper result; should be 0), server_peak_rss_MiB (the
// server's VmHWM at the end), the attacker's requests sent (attacks, and
// attacks_per_s over the scene's life), and command_max_ms: the longest a
// "[CMD] VER" sent every 250 ms from 127.0.0.1 took to be answered (a
// command that got no answer within 30 s counts as 30,000).
//
// BM_MemoryAfterBursts: eight bursts of 300 bodies of 1 MiB - 1 from four
// addresses, answered; rss_above_baseline_MiB is what the server holds
// above its resident size before them, 2 s after the last answer.
//
// BM_HugeQuery: the server's CPU time (utime + stime from /proc) per 1 MiB
// query of each kind of bytes, one client, back to back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include "OrvikAgentAPI.h"
#include "loopback_client.h"
#include "quicklz.h"
#include "tls_test_server.h"

extern char **environ;

namespace {

using orvik_test::ConnectLoopback;

enum Background {
  kQuiet, kSlow200, kMaxQuery, kInvalid2, kUnread200, kFlood, kAbandoned,
  kFloodPaced, kAbandonedPaced, kSpin, kAnnounce4200, kCostly250, kCapIdle2, kQueue2x600,
  kTrickle300, kTlsFlood, kTlsQuiet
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
  bool Start(const std::vector<std::string> &extraArgs = {}) {
    char tmpl[] = "/tmp/search_server_load_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    const std::string portFile = dir_ + "/port";
    const char *corpus = getenv("ORVIK_BENCH_SERVER_CORPUS");
    const char *program = getenv("ORVIK_BENCH_SERVER");
    std::vector<std::string> args{program != nullptr ? program : ORVIK_SEARCH_SERVER, "--corpus",
                                  corpus != nullptr ? corpus : ORVIK_SOURCE_DIR "/samples/corpus",
                                  "--port-file", portFile, "--timeout", "60"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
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
  int tlsPort() const { return tlsPort_; }
  // The test certificates of the TLS scenes, made once per run.
  static const std::string &CertDir() {
    static const std::string dir = []() {
      char tmpl[] = "/tmp/search_server_load_certs_XXXXXX";
      const std::string made = mkdtemp(tmpl) != nullptr ? tmpl : "";
      return !made.empty() && orvik_test::MakeTestCertificates(made) ? made : std::string();
    }();
    return dir;
  }
  // Starts with a TLS port too.
  bool StartTls() {
    if (CertDir().empty()) return false;
    const std::string tlsPortFile = "/tmp/search_server_load_tlsport_" + std::to_string(getpid());
    if (!Start({"--tls-cert", CertDir() + "/server.pem", "--tls-key", CertDir() + "/server.key",
                "--tls-port", "0", "--tls-port-file", tlsPortFile}))
      return false;
    std::ifstream in(tlsPortFile);
    const bool bOk = static_cast<bool>(in >> tlsPort_);
    unlink(tlsPortFile.c_str());
    return bOk;
  }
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
  double RssMiB() const { return StatusMiB("VmRSS:"); }
  double PeakRssMiB() const { return StatusMiB("VmHWM:"); }
  double StatusMiB(const char *sField) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(sField, 0) == 0) return std::stod(line.substr(strlen(sField))) / 1024.0;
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
  int tlsPort_ = 0;
  std::string dir_;
};

// The TLS flood's connection: a full handshake from the attacker's address,
// then closed. The attacker checks no certificate and offers no session.
struct HandshakeAndClose {
  int port;
  void operator()() const {
    static SSL_CTX *ctx = []() {
      SSL_CTX *c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
      return c;
    }();
    const int fd = ConnectLoopback(port, kAttacker);
    if (fd < 0) return;
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
  }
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

// A non-blocking connection from sFrom to 127.0.0.1:port, its connect begun;
// -1 when the socket cannot be made.
int ConnectNonBlocking(int port, const char *sFrom) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, sFrom, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 &&
       errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Keeps connections open, each sending its bytes (all at once, or
// nTrickle bytes every 100 ms), reading what comes back, and opened again,
// from the same address with the same bytes, once the server closes it (but
// no sooner than renew after it was last opened).
class Keeper {
 public:
  void Add(const char *sFrom, const std::string *pBytes) {
    slots_.push_back({-1, sFrom, pBytes, 0, {}});
  }
  // Runs until *pbStop; counts every connection opened in *pnOpened.
  void Run(int port, size_t nTrickle, std::chrono::milliseconds renew,
           const std::atomic<bool> *pbStop, std::atomic<long> *pnOpened) {
    std::vector<pollfd> fds(slots_.size());
    auto lastTrickle = std::chrono::steady_clock::now();
    while (!pbStop->load()) {
      const bool bTrickle = nTrickle > 0 && std::chrono::steady_clock::now() - lastTrickle >
                                                std::chrono::milliseconds(100);
      if (bTrickle) lastTrickle = std::chrono::steady_clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot &s = slots_[i];
        const auto now = std::chrono::steady_clock::now();
        if (s.fd < 0 && now - s.opened >= renew) {
          s.fd = ConnectNonBlocking(port, s.sFrom.c_str());
          s.nSent = 0;
          s.opened = now;
          ++*pnOpened;
        }
        const size_t nLeft = s.fd < 0 ? 0 : s.pBytes->size() - s.nSent;
        const size_t nNow = nTrickle > 0 ? (bTrickle ? std::min(nLeft, nTrickle) : 0) : nLeft;
        if (nNow > 0) {
          const ssize_t r = send(s.fd, s.pBytes->data() + s.nSent, nNow, MSG_NOSIGNAL);
          if (r > 0) s.nSent += static_cast<size_t>(r);
        }
        fds[i] = {s.fd, POLLIN, 0};
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[65536];
        const ssize_t r = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          close(slots_[i].fd);
          slots_[i].fd = -1;
        }
      }
    }
    for (Slot &s : slots_)
      if (s.fd >= 0) close(s.fd);
  }

 private:
  struct Slot {
    int fd;
    std::string sFrom;
    const std::string *pBytes;
    size_t nSent;
    std::chrono::steady_clock::time_point opened;
  };
  std::vector<Slot> slots_;
};

// The costly search: the 64 commonest words of English text, page count 1000.
std::string CostlyQuery() {
  static const char *const kWords[] = {
      "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on",
      "are", "with", "as", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had",
      "by", "not", "word", "but", "what", "some", "we", "can", "out", "other", "were", "all",
      "there", "when", "up", "use", "your", "how", "said", "an", "each", "she", "which", "do",
      "their", "time", "if", "will", "way", "about", "many", "then", "them", "write", "would",
      "like", "so"};
  std::string q;
  for (const char *w : kWords) q += std::string(w) + " ";
  return q;
}

// The longest a command took to be answered, probed every 250 ms.
struct CommandProbe {
  std::atomic<long> nMaxMs{0};
  void Run(int port, const std::atomic<bool> *pbStop) {
    static const std::string ver = Envelope("[CMD] VER ");
    while (!pbStop->load()) {
      const auto t0 = std::chrono::steady_clock::now();
      const int fd = ConnectNonBlocking(port, "127.0.0.1");
      std::string got;
      bool bSent = false;
      while (fd >= 0 && !pbStop->load() &&
             std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
        pollfd pfd{fd, static_cast<short>(bSent ? POLLIN : POLLOUT), 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        if (!bSent) {
          bSent = send(fd, ver.data(), ver.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ver.size());
          if (!bSent) break;
          continue;
        }
        char buf[4096];
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
      }
      if (fd >= 0) close(fd);
      const long ms = got.size() > 4 ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0).count())
                                     : 30000;
      if (ms > nMaxMs.load()) nMaxMs.store(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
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
  Keeper keeper;
  CommandProbe probe;
  std::atomic<long> nGenuineOk{0}, nGenuineBusy{0};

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
    std::vector<std::string> extra;
    if (bg == kCapIdle2) extra = {"--max-connections", "2000"};
    if (bg == kTlsFlood || bg == kTlsQuiet ? !server.StartTls() : !server.Start(extra))
      return false;
    const int port = server.port();
    attackers.emplace_back([this, port]() { probe.Run(port, &bStop); });
    static const std::string maxQuery = Envelope(HugeText(kAsciiTerms));
    static const std::string invalid = Frame(HugeText(kInvalidBytes));
    static const std::string bigSearch = Frame("<index><no>1</no><cmd>beijing</cmd></index>", 1000);
    switch (bg) {
      case kQuiet:
      case kTlsQuiet:
        break;
      case kTlsFlood:
        for (int i = 0; i < 2; ++i) Loop(HandshakeAndClose{server.tlsPort()});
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
      case kAnnounce4200:
      case kCostly250:
      case kCapIdle2:
      case kQueue2x600:
      case kTrickle300:
        return StartKept(bg, port);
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
  // The scenes of connections kept open by the Keeper.
  bool StartKept(Background bg, int port) {
    static const std::string announce("\0\1\0\0", 4);
    static const std::string idle;
    static const std::string costly = Frame("<index><no>1</no><cmd>" + CostlyQuery() +
                                                "</cmd></index>", 1000);
    static const std::string costlyLong = Frame("<index><no>1</no><cmd>" + CostlyQuery() +
                                                "</cmd></index>" + std::string(5000, ' '), 1000);
    static const std::string huge = Envelope(HugeText(kAsciiTerms));
    static std::vector<std::string> sources;
    if (sources.empty())
      for (int i = 1; i <= 250; ++i) sources.push_back("127.0.2." + std::to_string(i));
    size_t nTrickle = 0;
    std::chrono::milliseconds renew(0);
    switch (bg) {
      case kAnnounce4200:
        for (int i = 0; i < 4200; ++i) keeper.Add(kAttacker, &announce);
        renew = std::chrono::seconds(10);
        break;
      case kCostly250:
        for (const std::string &from : sources) keeper.Add(from.c_str(), &costly);
        break;
      case kCapIdle2:
        for (int i = 0; i < 1100; ++i) {
          keeper.Add("127.0.0.2", &idle);
          keeper.Add("127.0.0.3", &idle);
        }
        break;
      case kQueue2x600:
        for (const char *from : {"127.0.0.2", "127.0.0.3"})
          for (int i = 0; i < 300; ++i) {
            keeper.Add(from, &costly);
            keeper.Add(from, &costlyLong);
          }
        break;
      case kTrickle300:
        for (int i = 0; i < 300; ++i) keeper.Add(kAttacker, &huge);
        nTrickle = 1024;
        Loop([this, port]() {
          const std::string r = Exchange(port, huge, kAttacker);
          if (r.rfind("error: server busy", 0) == 0) ++nGenuineBusy;
          else if (r.rfind("error: query has more than", 0) == 0) ++nGenuineOk;
        });
        break;
      default:
        return false;
    }
    attackers.emplace_back([this, port, nTrickle, renew]() {
      keeper.Run(port, nTrickle, renew, &bStop, &nAttacks);
    });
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
    state.counters["command_max_ms"] = static_cast<double>(g_pScene->probe.nMaxMs.load());
    if (bg == kTrickle300) {
      state.counters["genuine_ok"] = static_cast<double>(g_pScene->nGenuineOk.load());
      state.counters["genuine_busy"] = static_cast<double>(g_pScene->nGenuineBusy.load());
    }
    delete g_pScene;
    g_pScene = nullptr;
  }
}

void Scenarios(benchmark::internal::Benchmark *b) {
  b->ArgName("background");
  for (int bg : {kQuiet, kSlow200, kMaxQuery, kInvalid2, kUnread200, kFlood, kAbandoned,
                 kFloodPaced, kAbandonedPaced, kSpin, kAnnounce4200, kCostly250, kCapIdle2,
                 kQueue2x600, kTrickle300, kTlsFlood, kTlsQuiet})
    b->Arg(bg);
  for (int threads : {1, 4}) b->Threads(threads);
}

BENCHMARK(BM_Queries)->Apply(Scenarios)->UseRealTime()->MinTime(2.0);

void BM_TlsQueries(benchmark::State &state) {
  const Background bg = static_cast<Background>(state.range(0));
  if (state.thread_index() == 0) {
    g_nFailed.store(0);
    g_pScene = new Scene;
    if (!g_pScene->Start(bg)) state.SkipWithError("search_server did not start");
  }
  static const char *const texts[] = {"beijing", "tea", "北京", "great wall", "history of tea"};
  const std::string ca = Server::CertDir() + "/ca.pem";
  struct orvik_options o = ORVIK_OPTIONS_INIT;
  o.timeout_ms = 30000;
  o.tls = 1;
  o.tls_ca_file = ca.c_str();
  const std::string host = "127.0.0.1:" + std::to_string(g_pScene->server.tlsPort());
  size_t i = static_cast<size_t>(state.thread_index());
  long nDone = 0;
  for (auto _ : state) {
    char *reply = nullptr;
    const int rc = orvik_query_ex(host.c_str(), 0, texts[i++ % 5], 0, 30, &o, &reply, nullptr);
    if (rc != ORVIK_OK || std::string(reply).rfind("<result><total>", 0) != 0) ++g_nFailed;
    orvik_free(reply);
    ++nDone;
  }
  state.SetItemsProcessed(nDone);
  if (state.thread_index() == 0) {
    state.counters["failed"] = static_cast<double>(g_nFailed.load());
    state.counters["attacks"] = static_cast<double>(g_pScene->nAttacks.load());
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - g_pScene->started;
    state.counters["attacks_per_s"] =
        static_cast<double>(g_pScene->nAttacks.load()) / elapsed.count();
    delete g_pScene;
    g_pScene = nullptr;
  }
}

BENCHMARK(BM_TlsQueries)
    ->ArgName("background")
    ->Arg(kTlsQuiet)
    ->Arg(kTlsFlood)
    ->Threads(1)
    ->UseRealTime()
    ->MinTime(2.0);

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

void BM_MemoryAfterBursts(benchmark::State &state) {
  for (auto _ : state) {
    Server server;
    if (!server.Start()) {
      state.SkipWithError("search_server did not start");
      return;
    }
    Exchange(server.port(), Envelope("tea"));
    const double rss0 = server.RssMiB();
    std::string frame = Envelope(HugeText(kAsciiTerms));
    long nAnswered = 0;
    for (int burst = 0; burst < 8; ++burst) {
      std::vector<std::thread> clients;
      std::atomic<long> nOk{0};
      for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t]() {
          const std::string from = "127.0.3." + std::to_string(t + 1);
          std::vector<std::thread> each;
          for (int i = 0; i < 75; ++i)
            each.emplace_back([&]() {
              if (!Exchange(server.port(), frame, from.c_str()).empty()) ++nOk;
            });
          for (std::thread &e : each) e.join();
        });
      }
      for (std::thread &c : clients) c.join();
      nAnswered += nOk.load();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["answered"] = static_cast<double>(nAnswered);
    state.counters["rss_above_baseline_MiB"] = server.RssMiB() - rss0;
    state.counters["peak_rss_MiB"] = server.PeakRssMiB();
  }
}

BENCHMARK(BM_MemoryAfterBursts)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
