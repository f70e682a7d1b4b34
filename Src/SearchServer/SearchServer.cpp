// The event loop: accepting, the events of the epoll set, deadlines and
// stopping. What happens to one connection's request is in RequestFlow.cpp.
#include "SearchServer.h"

#include <sys/epoll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ServerLog.h"

namespace search_server {

namespace {

// How long accepting pauses after accept() fails for want of resources.
const std::chrono::milliseconds kAcceptBackOff(100);
const size_t kMaxWorkers = 16;
// Connections accepted in one go before the loop looks at its other events.
const size_t kAcceptBatch = 256;
const int kMaxEvents = 256;
// How often held requests try for a place when nothing else wakes the loop.
const std::chrono::milliseconds kHeldRetry(50);
// Request memory that may stay with the program after a burst, for the next
// requests; past it, freed memory goes back to the system once the server
// has been without request memory for kIdleBeforeReturn.
const size_t kKeptMemory = 32u << 20;
const std::chrono::milliseconds kIdleBeforeReturn(200);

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

size_t DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::min<size_t>(std::max(n, 1u), kMaxWorkers);
}

// The TLS options: all of certificate, key and port, or none; a client CA
// only with them; some port to listen on.
bool CheckTlsOptions(const ServerOptions &options, std::string &sError) {
  const bool bTls = options.nTlsPort >= 0;
  if (options.nTlsPort < -1 || options.nTlsPort > 65535)
    sError = "--tls-port out of range: " + std::to_string(options.nTlsPort);
  else if (bTls && (options.sTlsCert.empty() || options.sTlsKey.empty()))
    sError = "--tls-port needs --tls-cert and --tls-key";
  else if (!bTls && (!options.sTlsCert.empty() || !options.sTlsKey.empty()))
    sError = "--tls-cert and --tls-key need --tls-port";
  else if (!bTls && !options.sTlsClientCa.empty())
    sError = "--tls-client-ca needs --tls-port";
  else if (options.nPort < 0 && !bTls)
    sError = "--port none needs --tls-port: there would be nothing to listen on";
  else if (options.bMaintenanceNeedsCert && options.sTlsClientCa.empty())
    sError = "--maintenance-needs-cert needs --tls-client-ca";
  else if (options.nHandshakeTimeoutSec < 1)
    sError = "--tls-handshake-timeout must be at least 1 second";
  return sError.empty();
}

}  // namespace

bool CheckOptions(const ServerOptions &options, sockaddr_storage *pAddr, socklen_t *pLen,
                  std::string &sError) {
  if (options.nTimeoutSec < 1) {
    sError = "--timeout must be at least 1 second";
    return false;
  }
  if (options.nMaxRequestMemory < 2 * options.nMaxFrame) {
    sError = "--max-request-memory must be at least " +
             std::to_string((2 * options.nMaxFrame + (1u << 20) - 1) >> 20) + " MiB";
    return false;
  }
  if (options.queueLimit.count() < 1) {
    sError = "--queue-limit must be at least 1 ms";
    return false;
  }
  if (options.nPort < -1 || options.nPort > 65535) {
    sError = "--port out of range: " + std::to_string(options.nPort);
    return false;
  }
  if (!ListenAddress(options.sHost, 0, pAddr, pLen)) {
    sError = "--host is not an IPv4 or IPv6 address: " + options.sHost;
    return false;
  }
  return CheckTlsOptions(options, sError);
}

SearchServer::SearchServer() = default;

SearchServer::~SearchServer() {
  m_workers.Stop();
  if (m_reloader.joinable()) {
    if (m_index) m_index->Interrupt();
    m_reloader.join();
  }
  for (auto &entry : m_connections) close(entry.first);
  for (int fd : {m_listenFd, m_tlsListenFd, m_epollFd})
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
  m_shares.SetLimits(m_nMaxConnections, options.nMaxRequestMemory, options.nMaxFrame);
  m_memory = RequestMemory(options.nMaxRequestMemory, m_shares.MemoryShare());
  m_workers.SetReserve(true);  // a light network's search starts at once
  if (!LoadIndex(nWorkers, sError)) return false;
  if (options.nPort >= 0) {
    ListenAddress(options.sHost, options.nPort, &addr, &addrLen);
    m_listenFd = OpenListener(addr, addrLen, &m_nPort, sError);
    if (m_listenFd < 0) return false;
  }
  if (options.nTlsPort >= 0 && !OpenTls(sError)) return false;
  // A source's short and long requests count together under its share; each
  // kind alone may fill it.
  m_workers.SetShareLimit(options.nMaxQueuedPerSource);
  return CreateEventLoop(sError) &&
         m_workers.Start(nWorkers, options.nMaxQueued, options.nMaxQueuedPerSource, sError);
}

bool SearchServer::LoadIndex(size_t nWorkers, std::string &sError) {
  // A reader for every thread that searches: the short jobs', the long ones'
  // and the reserve.
  m_index = std::make_unique<SearchIndex>(m_workers.Threads(nWorkers));
  m_index->SetSearchBudget(m_options.searchBudget);
  LoadReport report;
  const bool bLoaded = m_index->Load(m_options.sCorpus, report, sError);
  for (const std::string &s : report.skipped) Log("skipped " + s);
  return bLoaded;
}

bool SearchServer::CreateEventLoop(std::string &sError) {
  m_epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (m_epollFd < 0) {
    sError = std::string("epoll_create1: ") + strerror(errno);
    return false;
  }
  if (!m_done.Open(sError)) return false;
  for (int fd : {m_listenFd, m_tlsListenFd, m_done.fd()}) {
    if (fd < 0) continue;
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
  m_done.Wake();
}

void SearchServer::SetInterest(uint32_t events) {
  for (int fd : {m_listenFd, m_tlsListenFd}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = EventKey(fd, 0);
    if (epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev) != 0)
      Log(std::string("epoll_ctl: ") + strerror(errno));
  }
}

void SearchServer::Watch(Connection &c, uint32_t events) {
  if (c.bInEpollSet && c.nEvents == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = EventKey(c.fd, c.id);
  if (epoll_ctl(m_epollFd, c.bInEpollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) == 0) {
    c.bInEpollSet = true;
    c.nEvents = events;
  } else {
    Log(std::string("epoll_ctl: ") + strerror(errno));
  }
}

// At the cap the listener is not watched at all until a connection closes;
// after an accept failure, until the back-off ends. Either way the loop
// sleeps meanwhile.
void SearchServer::PauseAccepting(AcceptPause why, Clock::time_point until) {
  if (m_acceptPause == AcceptPause::kNone) SetInterest(0);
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
  SetInterest(EPOLLIN);
  m_acceptPause = AcceptPause::kNone;
}

void SearchServer::AcceptAll(int listenFd, Clock::time_point now) {
  size_t nAccepted = 0;
  while (m_acceptPause == AcceptPause::kNone) {
    if (m_connections.size() >= m_nMaxConnections && !MakeRoom()) {
      // The rest wait in the listen queue until a connection closes.
      PauseAccepting(AcceptPause::kAtCap, now);
      return;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: the listener would stay readable and
      // the loop spin, so stop looking at it for a while.
      Log(std::string("accept4: ") + strerror(errno) + "; pausing");
      PauseAccepting(AcceptPause::kBackOff, now + kAcceptBackOff);
      return;
    }
    Admit(fd, peer, len, listenFd == m_tlsListenFd, now);
    if (++nAccepted == kAcceptBatch) return;  // the other events get a turn
  }
}

// Takes the accepted connection fd in, unless its source holds its share of
// connections already (then it is reset at once).
void SearchServer::Admit(int fd, const sockaddr_storage &peer, socklen_t len, bool bTls,
                         Clock::time_point now) {
  std::string sSource = SourceOf(peer);
  Share *share = m_shares.Of(sSource);
  if (share->nConnections >= m_shares.ConnectionShare()) {
    Log("refused a connection: its source holds " + std::to_string(share->nConnections) +
        " already");
    m_shares.Forget(sSource);
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
    return;
  }
  ++share->nConnections;
  // Maintenance is for the hosts of the list (by default this host: a
  // loopback address, or the address the connection came to); with
  // --maintenance-needs-cert, for those of them that show a certificate.
  const bool bMaintenance =
      !(m_options.bMaintenanceNeedsCert && !bTls) &&
      (m_options.bRemoteMaintenance ||
       m_options.maintenanceFrom.Contains(peer, len, [fd](sockaddr_storage *pLocal) {
         socklen_t localLen = sizeof *pLocal;
         return getsockname(fd, reinterpret_cast<sockaddr *>(pLocal), &localLen) == 0;
       }));
  auto c = std::make_unique<Connection>(fd, m_nextId++, bMaintenance, std::move(sSource), share,
                                        m_options.nMaxFrame);
  Connection &added = *m_connections.emplace(fd, std::move(c)).first->second;
  if (bTls) {
    BeginHandshake(added, now);
    return;
  }
  added.deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
  m_deadlines.push_back({added.deadline, fd, added.id});
  m_headDeadlines.push_back({now + kHeadTimeout, fd, added.id});
  // The request has usually come with the connection: read it now, and
  // watch the connection only if it has to wait.
  OnReadable(added, now);
}

// At the cap: closes the oldest connection that has not sent its first 16
// bytes (or is still in its TLS handshake), to make room for a new one. A
// connection whose turn is running on a worker closes only when the turn is
// back and keeps its place meanwhile, so the next oldest goes as well until
// there is room. False when no connection can go.
bool SearchServer::MakeRoom() {
  while (m_connections.size() >= m_nMaxConnections) {
    Connection *oldest = OldestWithoutRequest();
    if (oldest == nullptr) return false;
    Log("closed the oldest connection without a request, to make room");
    CloseConnection(oldest->fd);
  }
  return true;
}

// The older of the fronts of the two lines that hold connections without a
// request (each in order of acceptance, or of the handshake's end), taken
// off its line; null when both are empty.
Connection *SearchServer::OldestWithoutRequest() {
  const auto front = [this](std::deque<Deadline> &line, bool bHandshakes) -> Connection * {
    for (; !line.empty(); line.pop_front()) {
      Connection *c = Find(line.front().fd, line.front().id);
      if (c != nullptr && (bHandshakes ? c->state == State::kHandshaking ||
                                             c->state == State::kHandshakingAside
                                       : c->state == State::kReading &&
                                             !c->reader.HasBodyHead()))
        return c;
    }
    return nullptr;
  };
  Connection *head = front(m_headDeadlines, false);
  Connection *handshake = front(m_handshakeDeadlines, true);
  if (head == nullptr && handshake == nullptr) return nullptr;
  const bool bHead =
      handshake == nullptr ||
      (head != nullptr && m_headDeadlines.front().at - kHeadTimeout <
                              m_handshakeDeadlines.front().at -
                                  std::chrono::seconds(m_options.nHandshakeTimeoutSec));
  (bHead ? m_headDeadlines : m_handshakeDeadlines).pop_front();
  return bHead ? head : handshake;
}

void SearchServer::ExpireDeadlines(Clock::time_point now) {
  const bool bHeadDue = kHeadTimeout < std::chrono::seconds(m_options.nTimeoutSec);
  while (!m_headDeadlines.empty() && m_headDeadlines.front().at <= now) {
    const Deadline d = m_headDeadlines.front();
    m_headDeadlines.pop_front();
    Connection *c = Find(d.fd, d.id);
    if (!bHeadDue || c == nullptr || c->state != State::kReading || c->reader.HasBodyHead())
      continue;
    Log("bad request: not complete within " + std::to_string(kHeadTimeout.count()) +
        " s (its first 16 bytes)");
    CloseConnection(c->fd);
  }
  while (!m_deadlines.empty() && m_deadlines.front().at <= now) {
    const Deadline d = m_deadlines.front();
    m_deadlines.pop_front();
    Connection *c = Find(d.fd, d.id);
    if (c == nullptr || c->state == State::kWorking || c->state == State::kWaitingForPlace ||
        c->state == State::kClosingAside || c->deadline > now)
      continue;
    Log(c->state == State::kWriting
            ? "reply not taken within " + std::to_string(m_options.nTimeoutSec) + " s"
            : "bad request: not complete within " + std::to_string(m_options.nTimeoutSec) +
                  " s");
    CloseConnection(c->fd);
  }
  ExpireTlsDeadlines(now);
}

void SearchServer::BeginStopping(Clock::time_point now) {
  m_bStopping = true;
  m_graceEnd = now + m_options.grace;
  for (int *pFd : {&m_listenFd, &m_tlsListenFd}) {
    if (*pFd < 0) continue;
    epoll_ctl(m_epollFd, EPOLL_CTL_DEL, *pFd, nullptr);
    close(*pFd);
    *pFd = -1;
  }
  m_acceptPause = AcceptPause::kNone;
  // Requests still arriving and requests still queued are dropped; work
  // begun and replies going out get the grace time.
  std::vector<int> dropped;
  for (const auto &entry : m_connections) {
    const Connection &c = *entry.second;
    if (c.state == State::kReading || c.state == State::kReadingAside ||
        c.state == State::kWaitingForMemory || c.state == State::kHandshaking ||
        c.state == State::kHandshakingAside ||
        c.state == State::kDraining || c.state == State::kWaitingForPlace ||
        (c.state == State::kWorking && m_workers.Cancel(c.id)))
      dropped.push_back(entry.first);
  }
  for (int fd : dropped) CloseConnection(fd);
}

int SearchServer::WaitMs(Clock::time_point now) const {
  Clock::time_point until = now + std::chrono::seconds(1);
  if (!m_deadlines.empty()) until = std::min(until, m_deadlines.front().at);
  if (!m_headDeadlines.empty()) until = std::min(until, m_headDeadlines.front().at);
  for (const std::deque<Deadline> *line : {&m_queued, &m_handshakeDeadlines, &m_drainDeadlines})
    if (!line->empty()) until = std::min(until, line->front().at);
  if (m_memory.ChargedSince() > kKeptMemory) until = std::min(until, m_returnAt);
  // A place in the queue also comes free when a worker takes a job that
  // reports nothing (its client has gone), which does not wake the loop.
  if (!m_held.empty()) until = std::min(until, now + kHeldRetry);
  if (m_acceptPause == AcceptPause::kBackOff && !m_bStopping)
    until = std::min(until, m_resumeAcceptAt);
  if (m_bStopping) until = std::min(until, m_graceEnd);
  if (until <= now) return 0;
  // Rounded up, so the loop does not wake just before a deadline.
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
}

void SearchServer::OnEvent(uint64_t key, Clock::time_point now) {
  const int fd = EventFd(key);
  if (fd == m_done.fd()) {
    TakeCompletions(now);
    return;
  }
  if (fd == m_listenFd || fd == m_tlsListenFd) {
    if (!m_bStopping) AcceptAll(fd, now);
    return;
  }
  auto it = m_connections.find(fd);
  // Gone, or an event of an earlier connection with the same number.
  if (it == m_connections.end() || EventId(key) != static_cast<uint32_t>(it->second->id))
    return;
  Connection &c = *it->second;
  switch (c.state) {
    case State::kReading:
      OnReadable(c, now);
      break;
    case State::kWriting:
      OnWritable(c);
      break;
    case State::kReadingAside:
    case State::kHandshakingAside:
    case State::kWorking:
    case State::kWaitingForPlace:
    case State::kWaitingForMemory:
      // Watched for EPOLLRDHUP alone; EPOLLHUP and EPOLLERR come anyway.
      OnHangUp(c);
      break;
    case State::kClosingAside:  // out of the epoll set
      break;
    case State::kHandshaking:
      OnHandshakeReady(c);
      break;
    case State::kDraining:
      OnDrainable(c);
      break;
  }
}

// Freed request texts and their conversions stay in the heap's free lists
// (in every thread's arena) until given back: once the server holds no
// request memory for a moment after more than kKeptMemory was charged, the
// free pages of every arena go back to the system.
void SearchServer::ReturnFreedMemory(Clock::time_point now) {
  if (m_memory.InUse() != 0 || m_memory.ChargedSince() <= kKeptMemory) {
    m_returnAt = now + kIdleBeforeReturn;
    return;
  }
  if (now < m_returnAt) return;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  m_memory.ResetChargedSince();
}

void SearchServer::Run() {
  epoll_event events[kMaxEvents];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (m_bStop.load() && !m_bStopping) BeginStopping(now);
    if (m_bStopping && (m_connections.empty() || now >= m_graceEnd)) break;

    const int n = epoll_wait(m_epollFd, events, kMaxEvents, WaitMs(now));
    if (n < 0 && errno != EINTR) {
      Log(std::string("epoll_wait: ") + strerror(errno));
      break;
    }
    now = Clock::now();
    for (int i = 0; i < n; ++i) OnEvent(events[i].data.u64, now);
    ExpireDeadlines(now);
    ExpireQueued(now);
    PostHeld();
    AdmitMemoryWaiters();
    ReturnFreedMemory(now);
    ResumeAcceptingIfDue(now);
  }
  CloseAllLeft();
}

// Replies not finished within the grace time are dropped; searches and a
// reload still running give up at once.
void SearchServer::CloseAllLeft() {
  if (m_index) m_index->Interrupt();
  m_workers.Stop();
  if (m_reloader.joinable()) m_reloader.join();
  std::vector<int> left;
  for (const auto &entry : m_connections) {
    left.push_back(entry.first);
    // No turn of reading runs any more: every connection can be closed.
    Connection &c = *entry.second;
    if (c.state == State::kReadingAside || c.state == State::kClosingAside ||
        c.state == State::kHandshakingAside)
      c.state = State::kReading;
  }
  for (int fd : left) CloseConnection(fd);
  if (!left.empty()) Log("stopped with " + std::to_string(left.size()) + " replies unfinished");
}

}  // namespace search_server
