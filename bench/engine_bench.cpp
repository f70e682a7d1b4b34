// The request engine against many outstanding requests: one thread driving
// them with poll() beside eight threads of blocking orvik_query, ten
// thousand requests under way at once with the memory each holds, and the
// blocking call's cost per search. The server is a canned one on loopback:
// one epoll thread that reads each request frame and answers a fixed reply.
//
//   engine_bench [--benchmark_filter=...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OrvikAgentAPI.h"
#include "qlz_blocks.h"
#include "silent_listeners.h"

namespace {

// The canned reply: a result list of about 1 KiB, as a search of a few hits.
std::string CannedText() {
  std::string t = "<result><total>3</total><start>0</start><count>3</count>";
  for (int i = 0; i < 3; ++i)
    t += "<doc><id>doc" + std::to_string(i) + ".txt</id><title>The Great Wall " +
         std::to_string(i) + "</title><snippet>... the wall runs for thousands of miles along "
                             "the northern border, built and rebuilt ...</snippet></doc>";
  return t + "</result>\n";
}

// Answers every request frame with one reply frame, from one epoll loop in
// a child process (so that its descriptors do not count against the
// client's limit), any number of connections at once. While held, requests
// are read and their replies kept back until Hold(false).
class CannedServer {
 public:
  CannedServer() : reply_(orvik_test::ReplyFrame(orvik_test::CompressToBlock(CannedText()))) {
    listen_ = orvik_test::BoundLoopbackSocket(&port_);
    listen(listen_, 4096);
    fcntl(listen_, F_SETFL, fcntl(listen_, F_GETFL) | O_NONBLOCK);  // accepts until none is left
    void *shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    shared_ = new (shared) Shared;
    child_ = fork();
    if (child_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the benchmark, however it ends
      if (getppid() == 1) _exit(0);
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      epoll_ = epoll_create1(EPOLL_CLOEXEC);
      Watch(listen_);
      Loop();
      _exit(0);
    }
    close(listen_);
  }
  ~CannedServer() {
    shared_->stop = true;
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  int port() const { return port_; }
  void Hold(bool b) { shared_->hold = b; }
  int Held() const { return shared_->held_count.load(); }

 private:
  void Watch(int fd) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Answer(int fd) {
    (void)!send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    conns_.erase(fd);
    close(fd);
  }
  void Loop() {
    struct epoll_event events[256];
    std::vector<int> held;
    while (!shared_->stop) {
      if (!shared_->hold && !held.empty()) {
        for (int fd : held) Answer(fd);
        held.clear();
        shared_->held_count = 0;
      }
      const int n = epoll_wait(epoll_, events, 256, 20);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listen_) {
          for (;;) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            conns_[c].clear();
            Watch(c);
          }
          continue;
        }
        std::string &in = conns_[fd];
        char buf[4096];
        ssize_t got;
        while ((got = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<size_t>(got));
        if (got == 0 && in.size() < 4) {
          conns_.erase(fd);
          close(fd);
          continue;
        }
        if (in.size() < 4) continue;
        uint32_t n32;
        memcpy(&n32, in.data(), 4);
        if (in.size() < 4 + ntohl(n32)) continue;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (shared_->hold) {
          held.push_back(fd);
          ++shared_->held_count;
        } else {
          Answer(fd);
        }
      }
    }
  }

  // What the parent and the child share (lock-free atomics work across
  // processes).
  struct Shared {
    std::atomic<bool> stop{false}, hold{false};
    std::atomic<int> held_count{0};
  };

  const std::string reply_;
  int listen_ = -1, epoll_ = -1, port_ = 0;
  std::map<int, std::string> conns_;
  Shared *shared_ = nullptr;
  pid_t child_ = -1;
};

CannedServer &Server() {
  static CannedServer *server = new CannedServer;
  return *server;
}

const char kRequest[] = "<index><no>1</no><cmd>great wall</cmd></index>";

// Keeps `outstanding` requests under way from this one thread until
// `total` have completed; returns how many failed. As an event loop does, it
// steps only the requests whose descriptor is ready (all of them when the
// wait timed out), and keeps each slot's entry of the poll set in place.
int DriveOutstanding(const std::string &host, int outstanding, int total) {
  const size_t n = static_cast<size_t>(outstanding);
  std::vector<orvik_request *> live(n, nullptr);
  std::vector<struct pollfd> fds(n, pollfd{-1, 0, 0});
  std::vector<int> timeouts(n, -1);
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = 30000;
  int started = 0, done = 0, failed = 0;
  // Steps the request of slot i (starting one first when the slot is free)
  // until it waits; an ended one is collected and its slot refilled.
  auto advance = [&](size_t i) {
    for (;;) {
      if (live[i] == nullptr) {
        fds[i].fd = -1;
        timeouts[i] = -1;
        if (started >= total) return;
        ++started;
        if (orvik_request_start(host.c_str(), 0, kRequest, 0, 30, &options, &live[i]) !=
            ORVIK_OK) {
          ++failed, ++done;
          continue;
        }
      }
      if (orvik_request_step(live[i]) == ORVIK_PENDING) {
        int events = 0;
        fds[i].fd = orvik_request_wait(live[i], &events, &timeouts[i]);
        fds[i].events = static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT);
        return;
      }
      char *reply = nullptr;
      if (orvik_request_take(live[i], &reply, nullptr) != ORVIK_OK) ++failed;
      orvik_free(reply);
      orvik_request_free(live[i]);
      live[i] = nullptr;
      ++done;
    }
  };
  for (size_t i = 0; i < n; ++i) advance(i);
  while (done < total) {
    int timeout = -1;
    for (int t : timeouts)
      if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
    const int ready = poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < n; ++i)
      if (live[i] != nullptr && (ready == 0 || fds[i].revents != 0)) advance(i);
  }
  return failed;
}

std::string Host() { return "127.0.0.1:" + std::to_string(Server().port()); }

// One thread, many requests under way.
void BM_OneThreadOutstanding(benchmark::State &state) {
  const int outstanding = static_cast<int>(state.range(0));
  const std::string host = Host();
  int failed = 0;
  for (auto _ : state) failed += DriveOutstanding(host, outstanding, 1000);
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["failed"] = failed;
}

// Blocking orvik_query, one call at a time on each of the benchmark's threads.
void BM_BlockingThreads(benchmark::State &state) {
  const std::string host = Host();
  int failed = 0;
  for (auto _ : state) {
    char *reply = nullptr;
    if (orvik_query(host.c_str(), 0, kRequest, 0, 30, 30000, &reply, nullptr) != ORVIK_OK)
      ++failed;
    orvik_free(reply);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = failed;
}

// The same through the original call (one IPv4 server, no deadline).
void BM_BlockingOriginal(benchmark::State &state) {
  int failed = 0;
  for (auto _ : state) {
    if (orvik_query_client(kRequest, 0, 30, "127.0.0.1", Server().port()) == nullptr) ++failed;
    orvik_query_client_exit();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = failed;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return 0;
}

// Ten thousand requests under way at once: all sent and waiting for their
// replies (held back by the server), then all answered. Reports the memory
// each holds while it waits.
void BM_TenThousandOutstanding(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t want = static_cast<rlim_t>(n) + 1024;
  if (limit.rlim_cur < want) {
    limit.rlim_cur = limit.rlim_max < want ? limit.rlim_max : want;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < want) {
    state.SkipWithError("descriptor limit too low for the run");
    return;
  }
  const std::string host = Host();
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = 60000;
  double perRequest = 0;
  int completed = 0, failed = 0;
  for (auto _ : state) {
    Server().Hold(true);
    std::vector<orvik_request *> live(static_cast<size_t>(n), nullptr);
    const long before = ResidentKiB();
    for (orvik_request *&r : live)
      if (orvik_request_start(host.c_str(), 0, kRequest, 0, 30, &options, &r) != ORVIK_OK)
        r = nullptr;
    std::vector<struct pollfd> fds;
    // Until every request is out and the server holds it.
    while (Server().Held() < n) {
      fds.clear();
      for (orvik_request *r : live) {
        if (r == nullptr || orvik_request_step(r) != ORVIK_PENDING) continue;
        int events = 0;
        const int fd = orvik_request_wait(r, &events, nullptr);
        if (events == ORVIK_WAIT_WRITE) fds.push_back({fd, POLLOUT, 0});
      }
      if (fds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      else poll(fds.data(), fds.size(), 50);
    }
    perRequest = static_cast<double>(ResidentKiB() - before) * 1024.0 / n;
    Server().Hold(false);
    for (;;) {
      fds.clear();
      for (orvik_request *r : live) {
        if (r == nullptr || orvik_request_step(r) != ORVIK_PENDING) continue;
        int events = 0, ms = 0;
        fds.push_back({orvik_request_wait(r, &events, &ms), POLLIN, 0});
      }
      if (fds.empty()) break;
      poll(fds.data(), fds.size(), 100);
    }
    completed = failed = 0;
    for (orvik_request *r : live) {
      char *reply = nullptr;
      if (r != nullptr && orvik_request_take(r, &reply, nullptr) == ORVIK_OK) ++completed;
      else ++failed;
      orvik_free(reply);
      orvik_request_free(r);
    }
  }
  state.counters["bytes_per_waiting_request"] = perRequest;
  state.counters["completed"] = completed;
  state.counters["failed"] = failed;
}

}  // namespace

BENCHMARK(BM_OneThreadOutstanding)->ArgName("outstanding")->Arg(8)->Arg(64)->Arg(256)
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingThreads)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BlockingOriginal)->UseRealTime();
BENCHMARK(BM_TenThousandOutstanding)->ArgName("requests")->Arg(10000)->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
