#include "SearchServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ServerFrames.h"
#include "ServerProtocol.h"

namespace search_server {

namespace {

// Descriptors kept free for SQLite, logging and the like.
const size_t kDescriptorMargin = 64;
// How long accepting pauses after accept() fails for want of resources.
const std::chrono::milliseconds kAcceptBackOff(100);
const size_t kMaxWorkers = 16;

// Raises the soft descriptor limit to the hard one; the soft limit in force.
size_t DescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(lim.rlim_cur);
}

size_t DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::min<size_t>(std::max(n, 1u), kMaxWorkers);
}

}  // namespace

bool ListenAddress(const std::string &sHost, int nPort, sockaddr_storage *pAddr,
                   socklen_t *pLen) {
  *pAddr = sockaddr_storage{};
  auto *in4 = reinterpret_cast<sockaddr_in *>(pAddr);
  if (inet_pton(AF_INET, sHost.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(nPort));
    *pLen = sizeof *in4;
    return true;
  }
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(pAddr);
  if (inet_pton(AF_INET6, sHost.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(nPort));
    *pLen = sizeof *in6;
    return true;
  }
  return false;
}

bool IsLoopbackPeer(const sockaddr *addr, socklen_t len) {
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

struct SearchServer::Connection {
  Connection(int f, unsigned long long i, bool bLoop, size_t nMaxFrame)
      : fd(f), id(i), bLoopback(bLoop), reader(nMaxFrame) {}
  enum class Phase { kReading, kWorking, kWriting };
  const int fd;
  const unsigned long long id;
  const bool bLoopback;
  Phase phase = Phase::kReading;
  RequestReader reader;
  Clock::time_point deadline;
  std::string sOut;
  size_t nSent = 0;
  bool bPeerGone = false;  // hung up while its request was being answered
};

SearchServer::SearchServer() = default;

SearchServer::~SearchServer() {
  m_workers.Stop();
  for (auto &entry : m_connections) close(entry.first);
  for (int fd : {m_listenFd, m_epollFd, m_wakeFd})
    if (fd >= 0) close(fd);
}

void SearchServer::Log(const std::string &sLine) {
  fprintf(stderr, "search_server: %s\n", sLine.c_str());
}

bool SearchServer::Start(const ServerOptions &options, std::string &sError) {
  m_options = options;
  if (options.nTimeoutSec < 1) {
    sError = "the time-out must be at least 1 second";
    return false;
  }
  if (options.nPort < 0 || options.nPort > 65535) {
    sError = "port out of range: " + std::to_string(options.nPort);
    return false;
  }
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  if (!ListenAddress(options.sHost, options.nPort, &addr, &addrLen)) {
    sError = "not an IPv4 or IPv6 address: " + options.sHost;
    return false;
  }

  const size_t nLimit = DescriptorLimit();
  const size_t nUsable = nLimit > 2 * kDescriptorMargin ? nLimit - kDescriptorMargin
                                                        : nLimit / 2;
  m_nMaxConnections = options.nMaxConnections == 0
                          ? nUsable
                          : std::min(options.nMaxConnections, nUsable);
  const size_t nWorkers = options.nWorkers == 0 ? DefaultWorkers()
                                                : std::min(options.nWorkers, kMaxWorkers);

  m_index = std::make_unique<SearchIndex>(nWorkers);
  m_index->SetSearchBudget(options.searchBudget);
  LoadReport report;
  const bool bLoaded = m_index->Load(options.sCorpus, report, sError);
  for (const std::string &s : report.skipped) Log("skipped " + s);
  if (!bLoaded) return false;

  m_listenFd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) {
    sError = std::string("socket: ") + strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), addrLen) != 0 ||
      listen(m_listenFd, SOMAXCONN) != 0) {
    sError = std::string("bind/listen: ") + strerror(errno);
    return false;
  }
  getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &addrLen);
  m_nPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);

  m_epollFd = epoll_create1(EPOLL_CLOEXEC);
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_epollFd < 0 || m_wakeFd < 0) {
    sError = std::string("epoll/eventfd: ") + strerror(errno);
    return false;
  }
  for (int fd : {m_listenFd, m_wakeFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      sError = std::string("epoll_ctl: ") + strerror(errno);
      return false;
    }
  }
  return m_workers.Start(nWorkers, sError);
}

void SearchServer::RequestStop() {
  m_bStop.store(true);
  const uint64_t one = 1;
  if (m_wakeFd >= 0) {
    const ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;  // a full counter already wakes the loop
  }
}

void SearchServer::SetInterest(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev);
}

void SearchServer::PauseAccepting(Clock::time_point until) {
  if (m_bAccepting) SetInterest(m_listenFd, 0);
  m_bAccepting = false;
  m_resumeAcceptAt = until;
}

void SearchServer::ResumeAcceptingIfDue(Clock::time_point now) {
  if (m_bAccepting || m_bStopping || now < m_resumeAcceptAt ||
      m_connections.size() >= m_nMaxConnections)
    return;
  SetInterest(m_listenFd, EPOLLIN);
  m_bAccepting = true;
}

void SearchServer::AcceptAll(Clock::time_point now) {
  while (m_bAccepting) {
    if (m_connections.size() >= m_nMaxConnections) {
      // The rest wait in the listen queue until a connection closes.
      PauseAccepting(now);
      return;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: the listener would stay readable and
      // the loop spin, so stop looking at it for a while.
      Log(std::string("accept: ") + strerror(errno) + "; pausing");
      PauseAccepting(now + kAcceptBackOff);
      return;
    }
    const bool bLoopback = IsLoopbackPeer(reinterpret_cast<sockaddr *>(&peer), len);
    auto c = std::make_unique<Connection>(fd, m_nextId++, bLoopback, m_options.nMaxFrame);
    c->deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      Log(std::string("epoll_ctl: ") + strerror(errno));
      close(fd);
      continue;
    }
    m_deadlines.push_back({c->deadline, fd, c->id});
    m_connections.emplace(fd, std::move(c));
  }
}

void SearchServer::CloseConnection(int fd) {
  epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  m_connections.erase(fd);
}

void SearchServer::OnReadable(Connection &c, Clock::time_point) {
  char buf[65536];
  for (;;) {
    const ssize_t r = recv(c.fd, buf, sizeof buf, 0);
    if (r > 0) {
      const RequestReader::State state = c.reader.Feed(buf, static_cast<size_t>(r));
      if (state == RequestReader::State::kBad) {
        Log("bad request: " + c.reader.error());
        CloseConnection(c.fd);
        return;
      }
      if (state == RequestReader::State::kDone) {
        Dispatch(c);
        return;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Log("bad request: " + (r == 0 ? c.reader.Incomplete()
                                  : std::string("recv: ") + strerror(errno)));
    CloseConnection(c.fd);
    return;
  }
}

void SearchServer::Dispatch(Connection &c) {
  c.phase = Connection::Phase::kWorking;
  SetInterest(c.fd, 0);
  RequestOrigin origin;
  origin.bMaintenanceAllowed = c.bLoopback || m_options.bRemoteMaintenance;
  const int fd = c.fd;
  const unsigned long long id = c.id;
  auto request = std::make_shared<RequestBody>(c.reader.request());
  m_workers.Post([this, fd, id, origin, request]() {
    Reply reply = HandleRequest(*m_index, m_options.sCorpus, *request, origin);
    for (const std::string &line : reply.logLines) Log(line);
    Completion done{fd, id, EncodeReplyFrame(reply.sText, reply.bCommand), reply.bQuit};
    {
      std::lock_guard<std::mutex> lock(m_doneMutex);
      m_done.push_back(std::move(done));
    }
    const uint64_t one = 1;
    const ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;
  });
}

void SearchServer::OnWritable(Connection &c, Clock::time_point) {
  while (c.nSent < c.sOut.size()) {
    const ssize_t r = send(c.fd, c.sOut.data() + c.nSent, c.sOut.size() - c.nSent,
                           MSG_NOSIGNAL);
    if (r > 0) {
      c.nSent += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      SetInterest(c.fd, EPOLLOUT);
      return;
    } else {
      Log(std::string("cannot send the reply: ") + strerror(errno));
      break;
    }
  }
  CloseConnection(c.fd);
}

void SearchServer::TakeCompletions(Clock::time_point now) {
  std::deque<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_doneMutex);
    done.swap(m_done);
  }
  for (Completion &d : done) {
    if (d.bQuit) m_bStop.store(true);
    auto it = m_connections.find(d.fd);
    if (it == m_connections.end() || it->second->id != d.id) continue;
    Connection &c = *it->second;
    if (c.bPeerGone) {
      CloseConnection(c.fd);
      continue;
    }
    c.phase = Connection::Phase::kWriting;
    c.sOut = std::move(d.sFrame);
    c.deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
    m_deadlines.push_back({c.deadline, c.fd, c.id});
    OnWritable(c, now);
  }
}

void SearchServer::ExpireDeadlines(Clock::time_point now) {
  while (!m_deadlines.empty() && m_deadlines.front().at <= now) {
    const Deadline d = m_deadlines.front();
    m_deadlines.pop_front();
    auto it = m_connections.find(d.fd);
    if (it == m_connections.end() || it->second->id != d.id) continue;
    Connection &c = *it->second;
    if (c.phase == Connection::Phase::kWorking || c.deadline > now) continue;
    Log(c.phase == Connection::Phase::kReading
            ? "bad request: not complete within " + std::to_string(m_options.nTimeoutSec) + " s"
            : "reply not taken within " + std::to_string(m_options.nTimeoutSec) + " s");
    CloseConnection(c.fd);
  }
}

void SearchServer::BeginStopping(Clock::time_point now) {
  m_bStopping = true;
  m_graceEnd = now + m_options.grace;
  epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
  close(m_listenFd);
  m_listenFd = -1;
  m_bAccepting = false;
  std::vector<int> unfinished;
  for (const auto &entry : m_connections)
    if (entry.second->phase == Connection::Phase::kReading) unfinished.push_back(entry.first);
  for (int fd : unfinished) CloseConnection(fd);
}

int SearchServer::WaitMs(Clock::time_point now) const {
  Clock::time_point until = now + std::chrono::seconds(1);
  if (!m_deadlines.empty()) until = std::min(until, m_deadlines.front().at);
  if (!m_bAccepting && !m_bStopping) until = std::min(until, m_resumeAcceptAt);
  if (m_bStopping) until = std::min(until, m_graceEnd);
  if (until <= now) return 0;
  // Rounded up, so the loop does not wake just before a deadline.
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
}

void SearchServer::Run() {
  epoll_event events[256];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (m_bStop.load() && !m_bStopping) BeginStopping(now);
    if (m_bStopping && (m_connections.empty() || now >= m_graceEnd)) break;

    const int n = epoll_wait(m_epollFd, events, 256, WaitMs(now));
    if (n < 0 && errno != EINTR) {
      Log(std::string("epoll_wait: ") + strerror(errno));
      break;
    }
    now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_wakeFd) {
        uint64_t count;
        while (read(m_wakeFd, &count, sizeof count) > 0) {
        }
        TakeCompletions(now);
      } else if (fd == m_listenFd) {
        if (!m_bStopping) AcceptAll(now);
      } else {
        auto it = m_connections.find(fd);
        if (it == m_connections.end()) continue;
        Connection &c = *it->second;
        if (c.phase == Connection::Phase::kReading) {
          OnReadable(c, now);
        } else if (c.phase == Connection::Phase::kWriting) {
          OnWritable(c, now);
        } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
          // Reported whatever the interest: stop watching until the reply.
          epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
          c.bPeerGone = true;
        }
      }
    }
    ExpireDeadlines(now);
    ResumeAcceptingIfDue(now);
  }
  // Replies not finished within the grace time are dropped; searches still
  // running give up at once.
  if (m_index) m_index->Interrupt();
  m_workers.Stop();
  std::vector<int> left;
  for (const auto &entry : m_connections) left.push_back(entry.first);
  for (int fd : left) CloseConnection(fd);
  if (!left.empty()) Log("stopped with " + std::to_string(left.size()) + " replies unfinished");
}

}  // namespace search_server
