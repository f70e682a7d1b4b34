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
#include "ServerLog.h"
#include "ServerProtocol.h"

namespace search_server {

namespace {

// Descriptors kept free for SQLite, logging and the like.
const size_t kDescriptorMargin = 64;
// How long accepting pauses after accept() fails for want of resources.
const std::chrono::milliseconds kAcceptBackOff(100);
const size_t kMaxWorkers = 16;
// Bodies up to this size may use the whole request memory budget; larger
// ones leave it a reserve of one eighth.
const size_t kSmallBody = 64u << 10;
const char kBusyReply[] = "error: server busy\n";
// Requests whose text is up to this long queue apart from longer ones; the
// bodies of longer ones are read on the long jobs' threads.
const size_t kShortRequest = 4096;
// Connections accepted in one go before the loop looks at its other events.
const size_t kAcceptBatch = 256;

// What an event in the epoll set names: the descriptor, and for a connection
// the low 32 bits of its id (0 for the listener and the wake-up descriptor).
// A descriptor number passes to a new connection as soon as the old one is
// closed, even while events of the old one wait in the batch being handled;
// the id tells those apart.
uint64_t EventKey(int fd, unsigned long long id) {
  return (static_cast<uint64_t>(id & 0xFFFFFFFFu) << 32) | static_cast<uint32_t>(fd);
}
int EventFd(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key)); }
uint32_t EventId(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

// The client address of a peer, as bytes: the key its requests queue under.
std::string SourceKey(const sockaddr_storage &peer) {
  if (peer.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
    return std::string(reinterpret_cast<const char *>(&in->sin_addr), sizeof in->sin_addr);
  }
  if (peer.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
    return std::string(reinterpret_cast<const char *>(&in6->sin6_addr), sizeof in6->sin6_addr);
  }
  return std::string();
}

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
  Connection(int f, unsigned long long i, bool bLoop, std::string source, size_t nMaxFrame)
      : fd(f), id(i), bLoopback(bLoop), sSource(std::move(source)), reader(nMaxFrame) {}
  enum class Phase {
    kReading,           // the request is arriving
    kReadingAside,      // a long body: a turn of reading it is queued or running
    kWaitingForMemory,  // its body waits for room in the request memory budget
    kWorking,           // queued or being answered; watched for a hang-up
    kWriting,           // the reply is going out
  };
  const int fd;
  const unsigned long long id;
  const bool bLoopback;
  const std::string sSource;
  Phase phase = Phase::kReading;
  bool bWatched = false;  // in the epoll set (a connection read to its end at once never is)
  uint32_t nEvents = 0;   // what the epoll set watches it for
  RequestReader reader;
  Clock::time_point deadline;
  size_t nCharged = 0;  // request memory charged to this connection
  std::shared_ptr<std::atomic<bool>> pbCancelled;  // set when the client has gone
  // A long body read on the loop after all: the long jobs' queue was full.
  bool bReadOnLoop = false;
  // Closed while a turn of reading it ran: the descriptor and the reader are
  // the reader's until the turn comes back, and the close happens then.
  bool bCloseWhenBack = false;
  std::string sOut;
  size_t nSent = 0;
};

SearchServer::SearchServer() = default;

SearchServer::~SearchServer() {
  m_workers.Stop();
  if (m_reloader.joinable()) {
    if (m_index) m_index->Interrupt();
    m_reloader.join();
  }
  for (auto &entry : m_connections) close(entry.first);
  for (int fd : {m_listenFd, m_epollFd, m_wakeFd})
    if (fd >= 0) close(fd);
}

void SearchServer::Log(const std::string &sLine) { ServerLog::Instance().Write(sLine); }

bool SearchServer::Start(const ServerOptions &options, std::string &sError) {
  m_options = options;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  if (!CheckOptions(options, &addr, &addrLen, sError)) return false;
  const size_t nWorkers = options.nWorkers == 0 ? DefaultWorkers()
                                                : std::min(options.nWorkers, kMaxWorkers);
  m_nMaxConnections = ConnectionCap(options.nMaxConnections);
  return LoadIndex(nWorkers, sError) && Listen(addr, addrLen, sError) &&
         CreateEventLoop(sError) &&
         m_workers.Start(nWorkers, options.nMaxQueued, options.nMaxQueuedPerSource, sError);
}

bool SearchServer::CheckOptions(const ServerOptions &options, sockaddr_storage *pAddr,
                                socklen_t *pLen, std::string &sError) {
  if (options.nTimeoutSec < 1) {
    sError = "the time-out must be at least 1 second";
    return false;
  }
  if (options.nMaxRequestMemory < 2 * options.nMaxFrame) {
    sError = "the request memory must be at least " + std::to_string(2 * options.nMaxFrame) +
             " bytes";
    return false;
  }
  if (options.nPort < 0 || options.nPort > 65535) {
    sError = "port out of range: " + std::to_string(options.nPort);
    return false;
  }
  if (!ListenAddress(options.sHost, options.nPort, pAddr, pLen)) {
    sError = "not an IPv4 or IPv6 address: " + options.sHost;
    return false;
  }
  return true;
}

size_t SearchServer::ConnectionCap(size_t nAsked) {
  const size_t nLimit = DescriptorLimit();
  const size_t nUsable = nLimit > 2 * kDescriptorMargin ? nLimit - kDescriptorMargin
                                                        : nLimit / 2;
  return nAsked == 0 ? nUsable : std::min(nAsked, nUsable);
}

bool SearchServer::LoadIndex(size_t nWorkers, std::string &sError) {
  // A reader for every thread that searches: the short jobs' and the long ones'.
  m_index = std::make_unique<SearchIndex>(nWorkers + WorkerPool::LongThreads(nWorkers));
  m_index->SetSearchBudget(m_options.searchBudget);
  LoadReport report;
  const bool bLoaded = m_index->Load(m_options.sCorpus, report, sError);
  for (const std::string &s : report.skipped) Log("skipped " + s);
  return bLoaded;
}

bool SearchServer::Listen(const sockaddr_storage &addr, socklen_t addrLen,
                          std::string &sError) {
  m_listenFd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) {
    sError = std::string("socket: ") + strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(m_listenFd, reinterpret_cast<const sockaddr *>(&addr), addrLen) != 0 ||
      listen(m_listenFd, SOMAXCONN) != 0) {
    sError = std::string("bind/listen: ") + strerror(errno);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &boundLen);
  m_nPort = ntohs(bound.ss_family == AF_INET6
                      ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                      : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
  return true;
}

bool SearchServer::CreateEventLoop(std::string &sError) {
  m_epollFd = epoll_create1(EPOLL_CLOEXEC);
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_epollFd < 0 || m_wakeFd < 0) {
    sError = std::string("epoll/eventfd: ") + strerror(errno);
    return false;
  }
  for (int fd : {m_listenFd, m_wakeFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = EventKey(fd, 0);
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      sError = std::string("epoll_ctl: ") + strerror(errno);
      return false;
    }
  }
  return true;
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
  ev.data.u64 = EventKey(fd, 0);
  epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev);
}

// At the cap the listener is not watched at all until a connection closes;
// after an accept failure, until the back-off ends. Either way the loop
// sleeps meanwhile.
void SearchServer::PauseAccepting(AcceptPause why, Clock::time_point until) {
  if (m_acceptPause == AcceptPause::kNone) SetInterest(m_listenFd, 0);
  m_acceptPause = why;
  m_resumeAcceptAt = until;
}

void SearchServer::ResumeAcceptingIfDue(Clock::time_point now) {
  if (m_acceptPause == AcceptPause::kNone || m_bStopping) return;
  if (m_acceptPause == AcceptPause::kBackOff && now < m_resumeAcceptAt) return;
  if (m_connections.size() >= m_nMaxConnections) {
    m_acceptPause = AcceptPause::kAtCap;
    return;
  }
  SetInterest(m_listenFd, EPOLLIN);
  m_acceptPause = AcceptPause::kNone;
}

void SearchServer::AcceptAll(Clock::time_point now) {
  size_t nAccepted = 0;
  while (m_acceptPause == AcceptPause::kNone) {
    if (m_connections.size() >= m_nMaxConnections) {
      // The rest wait in the listen queue until a connection closes.
      PauseAccepting(AcceptPause::kAtCap, now);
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
      PauseAccepting(AcceptPause::kBackOff, now + kAcceptBackOff);
      return;
    }
    const bool bLoopback = IsLoopbackPeer(reinterpret_cast<sockaddr *>(&peer), len);
    auto c = std::make_unique<Connection>(fd, m_nextId++, bLoopback, SourceKey(peer),
                                          m_options.nMaxFrame);
    c->deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
    m_deadlines.push_back({c->deadline, fd, c->id});
    Connection &added = *m_connections.emplace(fd, std::move(c)).first->second;
    // The request has usually come with the connection: read it now, and
    // watch the connection only if it has to wait.
    OnReadable(added, now);
    if (++nAccepted == kAcceptBatch) return;  // the other events get a turn
  }
}

void SearchServer::Watch(Connection &c, uint32_t events) {
  if (c.bWatched && c.nEvents == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = EventKey(c.fd, c.id);
  if (epoll_ctl(m_epollFd, c.bWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) == 0) {
    c.bWatched = true;
    c.nEvents = events;
  } else {
    Log(std::string("epoll_ctl: ") + strerror(errno));
  }
}

void SearchServer::CloseConnection(int fd) {
  auto it = m_connections.find(fd);
  if (it != m_connections.end()) {
    Connection &c = *it->second;
    if (c.phase == Connection::Phase::kReadingAside && !m_workers.Cancel(c.id)) {
      // A turn of reading is running on the descriptor: closing it now
      // could let a new connection take its number under the reader. The
      // loop stops looking at it (a reset would report itself over and
      // over), and closes it when the turn comes back.
      c.bCloseWhenBack = true;
      c.pbCancelled->store(true);
      if (c.bWatched && epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr) == 0)
        c.bWatched = false;
      return;
    }
    ReleaseMemory(c);
    // Work for a client that is gone: dropped if not begun, else interrupted.
    if (c.phase == Connection::Phase::kWorking && !m_workers.Cancel(c.id) && c.pbCancelled)
      c.pbCancelled->store(true);
  }
  close(fd);  // which also takes it out of the epoll set
  m_connections.erase(fd);
}

bool SearchServer::ChargeMemory(Connection &c) {
  const size_t nBody = c.reader.BodyLength();
  const size_t nLimit = nBody <= kSmallBody
                            ? m_options.nMaxRequestMemory
                            : m_options.nMaxRequestMemory - m_options.nMaxRequestMemory / 8;
  if (m_nRequestMemory + nBody > nLimit) return false;
  m_nRequestMemory += nBody;
  c.nCharged = nBody;
  return true;
}

void SearchServer::ReleaseMemory(Connection &c) {
  if (c.nCharged == 0) return;
  m_nRequestMemory -= c.nCharged;
  c.nCharged = 0;
  m_bMemoryFreed = true;
}

// Lets waiting bodies in, oldest first, as far as the budget goes.
void SearchServer::ResumeMemoryWaiters() {
  if (!m_bMemoryFreed) return;
  m_bMemoryFreed = false;
  for (auto it = m_memoryWaiters.begin(); it != m_memoryWaiters.end();) {
    auto found = m_connections.find(it->first);
    if (found == m_connections.end() || found->second->id != it->second ||
        found->second->phase != Connection::Phase::kWaitingForMemory) {
      it = m_memoryWaiters.erase(it);
      continue;
    }
    Connection &c = *found->second;
    if (!ChargeMemory(c)) {
      ++it;
      continue;
    }
    c.phase = Connection::Phase::kReading;
    Watch(c, EPOLLIN | EPOLLRDHUP);  // bytes waiting show at once
    it = m_memoryWaiters.erase(it);
  }
}

// Reads what has arrived of a request into reader: up to the end of its
// length field alone when bHeadOnly, else up to the end of the frame. Touches
// nothing but the descriptor and the reader, so a long job's thread may run
// it while the loop leaves the connection alone.
SearchServer::ReadResult SearchServer::ReadRequest(int fd, RequestReader &reader,
                                                   bool bHeadOnly) {
  char buf[65536];
  for (;;) {
    if (reader.HasHead() && bHeadOnly) return {ReadOutcome::kHeadRead, 0};
    const size_t nWant = reader.HasHead() ? sizeof buf : reader.HeadBytesMissing();
    const ssize_t r = recv(fd, buf, nWant, 0);
    if (r > 0) {
      switch (reader.Feed(buf, static_cast<size_t>(r))) {
        case RequestReader::State::kBad: return {ReadOutcome::kBad, 0};
        case RequestReader::State::kDone: return {ReadOutcome::kDone, 0};
        case RequestReader::State::kNeedMore: continue;
      }
    }
    if (r == 0) return {ReadOutcome::kClosed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::kWouldBlock, 0};
    return {ReadOutcome::kFailed, errno};
  }
}

void SearchServer::OnReadable(Connection &c, Clock::time_point now) {
  // The length field alone first: the body is charged to the request
  // memory budget before any of it is read.
  if (!c.reader.HasHead()) {
    const ReadResult head = ReadRequest(c.fd, c.reader, true);
    if (head.outcome != ReadOutcome::kHeadRead) {
      AfterRead(c, head, now);
      return;
    }
  }
  if (c.nCharged == 0 && !ChargeMemory(c)) {
    c.phase = Connection::Phase::kWaitingForMemory;
    Watch(c, EPOLLRDHUP);
    m_memoryWaiters.emplace_back(c.fd, c.id);
    return;
  }
  if (c.reader.BodyLength() > kRequestBodyHead + kShortRequest && !c.bReadOnLoop &&
      ReadAside(c))
    return;
  AfterRead(c, ReadRequest(c.fd, c.reader, false), now);
}

// What the loop does after a turn of reading, wherever it ran.
void SearchServer::AfterRead(Connection &c, ReadResult read, Clock::time_point now) {
  switch (read.outcome) {
    case ReadOutcome::kHeadRead:  // not asked for here
    case ReadOutcome::kWouldBlock:
      Watch(c, EPOLLIN | EPOLLRDHUP);
      return;
    case ReadOutcome::kDone: {
      // A client that closed right after sending is gone already: its
      // request is not worth a place in the queue.
      char probe;
      if (recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) CloseGone(c.fd);
      else Dispatch(c, now);
      return;
    }
    case ReadOutcome::kBad:
      Log("bad request: " + c.reader.error());
      CloseConnection(c.fd);
      return;
    case ReadOutcome::kClosed:
      Log("bad request: " + c.reader.Incomplete());
      CloseGone(c.fd);
      return;
    case ReadOutcome::kFailed:
      Log(std::string("bad request: recv: ") + strerror(read.nErrno));
      CloseConnection(c.fd);
      return;
  }
}

// Hands a turn of reading a long body to the long jobs' threads. The loop
// meanwhile watches the connection for a hang-up only. False when their
// queue is full (the loop reads it then).
bool SearchServer::ReadAside(Connection &c) {
  const int fd = c.fd;
  const unsigned long long id = c.id;
  RequestReader *pReader = &c.reader;  // the connection stays until the turn is back
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto turn = [this, fd, id, pReader, cancelled]() {
    // Always reported back: the loop closes the connection only then.
    const ReadResult read = cancelled->load() ? ReadResult{ReadOutcome::kWouldBlock, 0}
                                              : ReadRequest(fd, *pReader, false);
    PostCompletion({fd, id, std::string(), false, false, true, read});
  };
  if (!m_workers.Post(c.sSource + "+", id, true, std::move(turn))) {
    c.bReadOnLoop = true;
    return false;
  }
  c.phase = Connection::Phase::kReadingAside;
  c.pbCancelled = std::move(cancelled);
  Watch(c, EPOLLRDHUP);
  return true;
}

void SearchServer::OnReadAsideDone(const Completion &done, Clock::time_point now) {
  auto it = m_connections.find(done.fd);
  if (it == m_connections.end() || it->second->id != done.id ||
      it->second->phase != Connection::Phase::kReadingAside)
    return;
  Connection &c = *it->second;
  c.phase = Connection::Phase::kReading;
  c.pbCancelled.reset();
  if (!c.bCloseWhenBack) {
    AfterRead(c, done.read, now);
    return;
  }
  if (done.read.outcome == ReadOutcome::kClosed) Log("bad request: " + c.reader.Incomplete());
  CloseConnection(c.fd);
}

void SearchServer::Dispatch(Connection &c, Clock::time_point now) {
  RequestOrigin origin;
  origin.bMaintenanceAllowed = c.bLoopback || m_options.bRemoteMaintenance;
  auto request = std::make_shared<RequestBody>(c.reader.TakeRequest());
  switch (ClassifyRequest(*request, origin)) {
    case RequestKind::kQuit: {
      m_bStop.store(true);
      ReleaseMemory(c);
      const Reply reply = QuitReply();
      StartReply(c, EncodeReplyFrame(reply.sText, reply.bCommand), now);
      return;
    }
    case RequestKind::kReload:
      ReleaseMemory(c);
      if (m_bReloading) {
        const Reply reply = ReloadInProgressReply();
        StartReply(c, EncodeReplyFrame(reply.sText, reply.bCommand), now);
      } else {
        StartReload(c);
      }
      return;
    case RequestKind::kOther:
      break;
  }
  const int fd = c.fd;
  const unsigned long long id = c.id;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Short requests and long ones of a client queue apart, and long ones run
  // on threads of their own at a lower priority, so maximal queries do not
  // hold up short ones.
  const bool bLong = request->sText.size() > kShortRequest;
  auto job = [this, fd, id, origin, request, cancelled]() {
    if (cancelled->load()) return;  // the client left after the job began
    Reply reply = HandleRequest(*m_index, m_options.sCorpus, std::move(*request), origin,
                                cancelled.get());
    for (const std::string &line : reply.logLines) Log(line);
    if (cancelled->load()) return;
    PostCompletion({fd, id, EncodeReplyFrame(reply.sText, reply.bCommand), reply.bQuit, false});
  };
  if (!m_workers.Post(c.sSource + (bLong ? "+" : "-"), id, bLong, std::move(job))) {
    ReleaseMemory(c);
    StartReply(c, EncodeReplyFrame(kBusyReply, false), now);
    return;
  }
  c.phase = Connection::Phase::kWorking;
  c.pbCancelled = std::move(cancelled);
  Watch(c, EPOLLRDHUP);  // a hang-up drops the work
}

// One reload at a time, on a thread of its own: searches go on meanwhile.
void SearchServer::StartReload(Connection &c) {
  if (m_reloader.joinable()) m_reloader.join();  // finished: m_bReloading is off
  m_bReloading = true;
  c.phase = Connection::Phase::kWorking;
  Watch(c, EPOLLRDHUP);
  const int fd = c.fd;
  const unsigned long long id = c.id;
  m_reloader = std::thread([this, fd, id]() {
    Reply reply = ReloadIndex(*m_index, m_options.sCorpus);
    for (const std::string &line : reply.logLines) Log(line);
    PostCompletion({fd, id, EncodeReplyFrame(reply.sText, reply.bCommand), false, true});
  });
}

void SearchServer::PostCompletion(Completion done) {
  {
    std::lock_guard<std::mutex> lock(m_doneMutex);
    m_done.push_back(std::move(done));
  }
  const uint64_t one = 1;
  const ssize_t r = write(m_wakeFd, &one, sizeof one);
  (void)r;  // a full counter already wakes the loop
}

void SearchServer::StartReply(Connection &c, const std::string &sFrame,
                              Clock::time_point now) {
  c.phase = Connection::Phase::kWriting;
  c.pbCancelled.reset();
  c.sOut = sFrame;
  c.deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
  m_deadlines.push_back({c.deadline, c.fd, c.id});
  OnWritable(c, now);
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
      Watch(c, EPOLLOUT);  // the loop looks again only once there is room
      return;
    } else {
      Log(std::string("cannot send the reply: ") + strerror(errno));
      break;
    }
  }
  CloseConnection(c.fd);
}

// The client has gone (or half-closed, which the protocol gives no reason
// for before the reply): nobody will read an answer.
void SearchServer::OnHangUp(Connection &c) {
  if (c.phase == Connection::Phase::kReadingAside && m_workers.Cancel(c.id)) {
    // The turn of reading had not begun: the reader is the loop's again.
    c.phase = Connection::Phase::kReading;
    Log("bad request: " + c.reader.Incomplete());
  }
  CloseGone(c.fd);
}

// For a client that has closed its side: a reset rather than a close
// handshake, which the client could not take part in anyway, so neither
// side keeps the connection in a closing state.
void SearchServer::CloseGone(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  CloseConnection(fd);
}

void SearchServer::TakeCompletions(Clock::time_point now) {
  std::deque<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_doneMutex);
    done.swap(m_done);
  }
  for (Completion &d : done) {
    if (d.bRead) {
      OnReadAsideDone(d, now);
      continue;
    }
    if (d.bQuit) m_bStop.store(true);
    if (d.bReload) m_bReloading = false;
    auto it = m_connections.find(d.fd);
    if (it == m_connections.end() || it->second->id != d.id ||
        it->second->phase != Connection::Phase::kWorking)
      continue;
    Connection &c = *it->second;
    ReleaseMemory(c);
    StartReply(c, d.sFrame, now);
  }
}

void SearchServer::ExpireDeadlines(Clock::time_point now) {
  while (!m_deadlines.empty() && m_deadlines.front().at <= now) {
    const Deadline d = m_deadlines.front();
    m_deadlines.pop_front();
    auto it = m_connections.find(d.fd);
    if (it == m_connections.end() || it->second->id != d.id) continue;
    Connection &c = *it->second;
    if (c.phase == Connection::Phase::kWorking || c.bCloseWhenBack || c.deadline > now)
      continue;
    Log(c.phase == Connection::Phase::kWriting
            ? "reply not taken within " + std::to_string(m_options.nTimeoutSec) + " s"
            : "bad request: not complete within " + std::to_string(m_options.nTimeoutSec) +
                  " s");
    CloseConnection(c.fd);
  }
}

void SearchServer::BeginStopping(Clock::time_point now) {
  m_bStopping = true;
  m_graceEnd = now + m_options.grace;
  epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
  close(m_listenFd);
  m_listenFd = -1;
  m_acceptPause = AcceptPause::kNone;
  // Requests still arriving and requests still queued are dropped; work
  // begun and replies going out get the grace time.
  std::vector<int> dropped;
  for (const auto &entry : m_connections) {
    const Connection &c = *entry.second;
    if (c.phase == Connection::Phase::kReading ||
        c.phase == Connection::Phase::kReadingAside ||
        c.phase == Connection::Phase::kWaitingForMemory ||
        (c.phase == Connection::Phase::kWorking && m_workers.Cancel(c.id)))
      dropped.push_back(entry.first);
  }
  for (int fd : dropped) CloseConnection(fd);
}

int SearchServer::WaitMs(Clock::time_point now) const {
  Clock::time_point until = now + std::chrono::seconds(1);
  if (!m_deadlines.empty()) until = std::min(until, m_deadlines.front().at);
  if (m_acceptPause == AcceptPause::kBackOff && !m_bStopping)
    until = std::min(until, m_resumeAcceptAt);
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
      const int fd = EventFd(events[i].data.u64);
      if (fd == m_wakeFd) {
        uint64_t count;
        while (read(m_wakeFd, &count, sizeof count) > 0) {
        }
        TakeCompletions(now);
        continue;
      }
      if (fd == m_listenFd) {
        if (!m_bStopping) AcceptAll(now);
        continue;
      }
      auto it = m_connections.find(fd);
      // Gone, or an event of an earlier connection with the same number.
      if (it == m_connections.end() ||
          EventId(events[i].data.u64) != static_cast<uint32_t>(it->second->id))
        continue;
      Connection &c = *it->second;
      switch (c.phase) {
        case Connection::Phase::kReading:
          OnReadable(c, now);
          break;
        case Connection::Phase::kWriting:
          OnWritable(c, now);
          break;
        case Connection::Phase::kReadingAside:
        case Connection::Phase::kWorking:
        case Connection::Phase::kWaitingForMemory:
          // Watched for EPOLLRDHUP alone; EPOLLHUP and EPOLLERR come anyway.
          OnHangUp(c);
          break;
      }
    }
    ExpireDeadlines(now);
    ResumeMemoryWaiters();
    ResumeAcceptingIfDue(now);
  }
  // Replies not finished within the grace time are dropped; searches and a
  // reload still running give up at once.
  if (m_index) m_index->Interrupt();
  m_workers.Stop();
  if (m_reloader.joinable()) m_reloader.join();
  std::vector<int> left;
  for (const auto &entry : m_connections) {
    left.push_back(entry.first);
    // No turn of reading runs any more: every connection can be closed.
    if (entry.second->phase == Connection::Phase::kReadingAside)
      entry.second->phase = Connection::Phase::kReading;
  }
  for (int fd : left) CloseConnection(fd);
  if (!left.empty()) Log("stopped with " + std::to_string(left.size()) + " replies unfinished");
}

}  // namespace search_server
