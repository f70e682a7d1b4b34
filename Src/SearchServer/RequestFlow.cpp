// One connection's request on search_server's event loop, from its bytes to
// its reply: reading (on the loop, or aside on a worker), the request memory,
// dispatch to the workers, replies and closing. The states are named in
// Connection.h, with the rule of who owns a connection read aside.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <utility>
#include <vector>

#include "SearchServer.h"
#include "ServerFrames.h"
#include "ServerProtocol.h"

namespace search_server {

namespace {

const char kBusyReply[] = "error: server busy\n";
// Requests whose text is up to this long queue apart from longer ones; the
// bodies of longer ones are read on the long jobs' threads.
const size_t kShortRequest = 4096;

std::string ReplyFrame(const Reply &reply) {
  return EncodeReplyFrame(reply.sText, reply.bCommand);
}

}  // namespace

Connection *SearchServer::Find(int fd, unsigned long long id) {
  auto it = m_connections.find(fd);
  return it == m_connections.end() || it->second->id != id ? nullptr : it->second.get();
}

void SearchServer::OnReadable(Connection &c, Clock::time_point now) {
  // The length field alone first: it tells where the body is read.
  if (!c.reader.HasHead()) {
    const ReadResult head = ReadRequest(c.fd, c.reader, true, 0, c.ssl.get());
    if (head.outcome != ReadOutcome::kHeadRead) {
      AfterRead(c, head, now);
      return;
    }
  }
  // TLS bodies are read on the loop (Connection.h).
  if (!c.ssl && c.reader.BodyLength() > kRequestBodyHead + kShortRequest && ReadAside(c))
    return;
  AfterRead(c, ReadRequest(c.fd, c.reader, false, c.nCharged, c.ssl.get()), now);
}

// Lets the connection read more of its text once what has arrived fills
// its window: the next window is charged (RequestMemory.h). False when the
// budget has no room for it.
bool SearchServer::GrowWindow(Connection &c) {
  const size_t nText = c.reader.TextLength();
  if (c.reader.TextReceived() < c.nCharged || c.nCharged >= nText) return true;
  const size_t nNext = NextWindow(c.nCharged, nText);
  if (!m_memory.Charge(nNext - c.nCharged, c.Charging())) return false;
  c.reader.ReserveText(c.nCharged);
  return true;
}

// What the loop does after a turn of reading, wherever it ran.
void SearchServer::AfterRead(Connection &c, ReadResult read, Clock::time_point now) {
  switch (read.outcome) {
    case ReadOutcome::kHeadRead:  // not asked for here
    case ReadOutcome::kWouldBlock:
      // TLS may have to send before it can read on (a key update's answer).
      Watch(c, EPOLLIN | EPOLLRDHUP |
                   (c.ssl && TlsWantsWrite(c.ssl.get()) ? uint32_t{EPOLLOUT} : 0u));
      return;
    case ReadOutcome::kWindowFull:
      if (GrowWindow(c)) {
        OnReadable(c, now);  // reads on in the grown window
      } else {
        c.state = State::kWaitingForMemory;
        Watch(c, EPOLLRDHUP);
        m_memory.Wait(c.fd, c.id);
      }
      return;
    case ReadOutcome::kDone: {
      // A client that closed right after sending is gone already: its
      // request is not worth a place in the queue. A QUIT it sent is
      // obeyed all the same.
      char probe;
      if (recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
        Dispatch(c, now);
        return;
      }
      RequestOrigin origin;
      origin.bMaintenanceAllowed = c.bMaintenance;
      if (ClassifyRequest(c.reader.request(), origin) == RequestKind::kQuit) {
        Log("QUIT from a client that has gone: stopping");
        m_bStop.store(true);
      }
      CloseGone(c.fd);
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

// Hands a turn of reading a long body to the long jobs' threads (the rule of
// ownership is in Connection.h). The loop meanwhile watches the connection
// for a hang-up only. False when their queue is full: the loop reads this
// turn itself.
bool SearchServer::ReadAside(Connection &c) {
  const int fd = c.fd;
  const unsigned long long id = c.id;
  RequestReader *pReader = &c.reader;
  const size_t nWindow = c.nCharged;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto turn = [this, fd, id, pReader, nWindow, cancel]() {
    // Always reported back: the loop closes the connection only then.
    const ReadResult read = cancel->load() ? ReadResult{ReadOutcome::kWouldBlock, 0}
                                           : ReadRequest(fd, *pReader, false, nWindow);
    m_done.Post(Completion::ReadTurn(fd, id, read));
  };
  // Turns of reading queue apart from the source's long searches (and its
  // network's turns of reading from its network's searches), and count under
  // no share of the queue: a source's share of connections bounds them.
  if (!m_workers.Post(c.sSource + "r", id, true, std::move(turn), std::string(),
                      NetworkOf(c.sSource) + "r"))
    return false;
  c.state = State::kReadingAside;
  c.cancel = std::move(cancel);
  Watch(c, EPOLLRDHUP);
  return true;
}

// The connection whose turn aside (in state aside) is back, the loop's again
// in state back (Connection.h); null when it is gone or had no such turn out.
// *pbClosed: it was closed while the turn ran, and is to be closed for good.
Connection *SearchServer::TurnBack(const Completion &done, State aside, State back,
                                   bool *pbClosed) {
  Connection *c = Find(done.fd, done.id);
  if (c == nullptr || (c->state != aside && c->state != State::kClosingAside)) return nullptr;
  *pbClosed = c->state == State::kClosingAside;
  c->state = back;  // the descriptor, and what the turn borrowed, are the loop's again
  c->cancel.reset();
  return c;
}

void SearchServer::OnReadTurnDone(const Completion &done, Clock::time_point now) {
  bool bClosed = false;
  Connection *c = TurnBack(done, State::kReadingAside, State::kReading, &bClosed);
  if (c == nullptr) return;
  if (!bClosed) {
    AfterRead(*c, done.read, now);
    return;
  }
  if (done.read.outcome == ReadOutcome::kClosed) Log("bad request: " + c->reader.Incomplete());
  CloseConnection(c->fd);
}

// Lets waiting bodies in, oldest first, as far as the budget goes.
void SearchServer::AdmitMemoryWaiters() {
  std::vector<std::pair<int, unsigned long long>> pending;  // TLS text held in SSL
  m_memory.AdmitWaiters([this, &pending](int fd, unsigned long long id) {
    Connection *c = Find(fd, id);
    if (c == nullptr || c->state != State::kWaitingForMemory)
      return RequestMemory::Verdict::kGone;
    if (!GrowWindow(*c)) return RequestMemory::Verdict::kStillWaits;
    c->state = State::kReading;
    Watch(*c, EPOLLIN | EPOLLRDHUP);  // bytes waiting in the socket show at once
    if (c->ssl && TlsHasPending(c->ssl.get())) pending.emplace_back(fd, id);
    return RequestMemory::Verdict::kAdmitted;
  });
  if (!pending.empty()) ReadPendingTls(pending);
}

void SearchServer::Dispatch(Connection &c, Clock::time_point now) {
  RequestOrigin origin;
  origin.bMaintenanceAllowed = c.bMaintenance;
  RequestBody request = c.reader.TakeRequest();
  switch (ClassifyRequest(request, origin)) {
    case RequestKind::kQuit:
      m_bStop.store(true);
      m_memory.Release(c.Charging());
      StartReply(c, ReplyFrame(QuitReply()), now);
      return;
    case RequestKind::kReload:
      m_memory.Release(c.Charging());
      if (m_bReloading) StartReply(c, ReplyFrame(ReloadInProgressReply()), now);
      else StartReload(c);
      return;
    case RequestKind::kStats:
      m_memory.Release(c.Charging());
      StartReply(c, EncodeReplyFrame(StatsText(), true), now);
      return;
    case RequestKind::kCommand: {  // cheap: answered on the loop, never queued
      m_memory.Release(c.Charging());
      if (!c.bMaintenance) origin.sPeer = PeerAddressText(c.fd);
      const Reply reply = HandleRequest(*m_index, m_options.sCorpus, std::move(request), origin);
      for (const std::string &line : reply.logLines) Log(line);
      StartReply(c, ReplyFrame(reply), now);
      return;
    }
    case RequestKind::kSearch:
      break;
  }
  PostSearch(c, std::move(request), origin, now);
}

// Queues the request for a worker, or holds it until its source has a
// place. Short requests and long ones of a client queue apart, and long ones
// run on threads of their own at a lower priority, so maximal queries do not
// hold up short ones; so do searches whose estimated cost passes
// nCostlySearch (an estimate costs a hash look-up per term). All of a
// source's count under its share of the queue; the workers' time is shared
// by network first, then by source.
void SearchServer::PostSearch(Connection &c, RequestBody request, const RequestOrigin &origin,
                              Clock::time_point now) {
  const int fd = c.fd;
  const unsigned long long id = c.id;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const bool bLong = request.sText.size() > kShortRequest ||
                     EstimateSearchCost(*m_index, request) > m_options.nCostlySearch;
  auto pRequest = std::make_shared<RequestBody>(std::move(request));
  auto job = [this, fd, id, origin, pRequest, cancel]() {
    if (cancel->load()) return;  // the client left after the job began
    Reply reply = HandleRequest(*m_index, m_options.sCorpus, std::move(*pRequest), origin,
                                cancel.get());
    for (const std::string &line : reply.logLines) Log(line);
    if (cancel->load()) return;
    m_done.Post(Completion::Reply(fd, id, ReplyFrame(reply), reply.bQuit));
  };
  c.cancel = std::move(cancel);
  m_queued.push_back({now + m_options.queueLimit, c.fd, c.id});
  Watch(c, EPOLLRDHUP);  // a hang-up drops the work
  HeldSearch search{fd, id, bLong, std::move(job)};
  // Behind the source's held requests, if it has any.
  const auto held = m_held.find(c.sSource);
  if (held == m_held.end() && Enqueue(c.sSource, search)) {
    c.state = State::kWorking;
    return;
  }
  c.state = State::kWaitingForPlace;
  m_held[c.sSource].push_back(std::move(search));
}

// Queues the search's job, or leaves it with the search when there is no
// place for it.
bool SearchServer::Enqueue(const std::string &sSource, HeldSearch &search) {
  return m_workers.Post(sSource + (search.bLong ? "+" : "-"), search.id, search.bLong,
                        std::move(search.job), sSource, NetworkOf(sSource) + "s");
}

// Held requests into the queue, as far as their sources' places go.
void SearchServer::PostHeld() {
  for (auto line = m_held.begin(); line != m_held.end();) {
    std::deque<HeldSearch> &searches = line->second;
    while (!searches.empty() && Enqueue(line->first, searches.front())) {
      Connection *c = Find(searches.front().fd, searches.front().id);
      if (c != nullptr) c->state = State::kWorking;
      searches.pop_front();
    }
    line = searches.empty() ? m_held.erase(line) : std::next(line);
  }
}

// Takes a held request out of its source's line (its client has gone, or
// its time is up).
void SearchServer::DropHeld(const Connection &c) {
  const auto line = m_held.find(c.sSource);
  if (line == m_held.end()) return;
  std::deque<HeldSearch> &searches = line->second;
  const unsigned long long id = c.id;
  const auto at = std::find_if(searches.begin(), searches.end(),
                               [id](const HeldSearch &s) { return s.id == id; });
  if (at != searches.end()) searches.erase(at);
  if (searches.empty()) m_held.erase(line);
}

// Searches queued or held past the queue's time limit get "server busy" now.
void SearchServer::ExpireQueued(Clock::time_point now) {
  while (!m_queued.empty() && m_queued.front().at <= now) {
    const Deadline d = m_queued.front();
    m_queued.pop_front();
    Connection *c = Find(d.fd, d.id);
    if (c == nullptr) continue;
    if (c->state == State::kWaitingForPlace) DropHeld(*c);
    else if (c->state != State::kWorking || !m_workers.Cancel(c->id)) continue;
    Log("server busy: a search waited " + std::to_string(m_options.queueLimit.count()) +
        " ms in the queue");
    m_memory.Release(c->Charging());
    StartReply(*c, EncodeReplyFrame(kBusyReply, false), now);
  }
}

// One reload at a time, on a thread of its own: searches go on meanwhile.
void SearchServer::StartReload(Connection &c) {
  if (m_reloader.joinable()) m_reloader.join();  // finished: m_bReloading is off
  m_bReloading = true;
  c.state = State::kWorking;
  Watch(c, EPOLLRDHUP);
  const int fd = c.fd;
  const unsigned long long id = c.id;
  m_reloader = std::thread([this, fd, id]() {
    Reply reply = ReloadIndex(*m_index, m_options.sCorpus);
    for (const std::string &line : reply.logLines) Log(line);
    m_done.Post(Completion::ReloadReply(fd, id, ReplyFrame(reply)));
  });
}

void SearchServer::TakeCompletions(Clock::time_point now) {
  for (const Completion &d : m_done.Take()) {
    if (d.kind == Completion::Kind::kReadTurn) {
      OnReadTurnDone(d, now);
      continue;
    }
    if (d.kind == Completion::Kind::kHandshakeTurn) {
      OnHandshakeTurnDone(d, now);
      continue;
    }
    if (d.bQuit) m_bStop.store(true);
    if (d.kind == Completion::Kind::kReloadReply) m_bReloading = false;
    Connection *c = Find(d.fd, d.id);
    if (c == nullptr || c->state != State::kWorking) continue;
    m_memory.Release(c->Charging());
    StartReply(*c, d.sFrame, now);
  }
}

void SearchServer::StartReply(Connection &c, const std::string &sFrame,
                              Clock::time_point now) {
  c.state = State::kWriting;
  c.cancel.reset();
  c.sOut = sFrame;
  c.deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
  m_deadlines.push_back({c.deadline, c.fd, c.id});
  OnWritable(c);
}

void SearchServer::OnWritable(Connection &c) {
  while (c.nSent < c.sOut.size()) {
    const char *p = c.sOut.data() + c.nSent;
    const size_t n = c.sOut.size() - c.nSent;
    const ssize_t r = c.ssl ? TlsSend(c.ssl.get(), p, n) : send(c.fd, p, n, MSG_NOSIGNAL);
    if (r > 0) {
      c.nSent += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The loop looks again only once there is room (or, rarely, TLS must
      // read first).
      Watch(c, c.ssl && !TlsWantsWrite(c.ssl.get()) ? EPOLLIN : EPOLLOUT);
      return;
    } else {
      Log(std::string("send: ") + strerror(errno) + "; reply dropped");
      CloseConnection(c.fd);
      return;
    }
  }
  if (c.ssl) TlsCloseNotify(c.ssl.get());
  CloseConnection(c.fd);
}

// The client has gone (or half-closed, which the protocol gives no reason
// for before the reply): nobody will read an answer.
void SearchServer::OnHangUp(Connection &c) {
  if (c.state == State::kReadingAside && m_workers.Cancel(c.id)) {
    // The turn of reading had not begun: the reader is the loop's again.
    c.state = State::kReading;
    Log("bad request: " + c.reader.Incomplete());
  }
  CloseGone(c.fd);
}

// For a client that has closed its side: a reset rather than a close
// handshake, which the client could not take part in anyway, so neither
// side keeps the connection in a closing state.
void SearchServer::CloseGone(int fd) {
  const linger abort{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) != 0)
    Log(std::string("setsockopt(SO_LINGER): ") + strerror(errno));
  CloseConnection(fd);
}

void SearchServer::CloseConnection(int fd) {
  auto it = m_connections.find(fd);
  if (it != m_connections.end()) {
    Connection &c = *it->second;
    if (c.state == State::kClosingAside) return;  // closed when the turn is back
    if ((c.state == State::kReadingAside || c.state == State::kHandshakingAside) &&
        !m_workers.Cancel(c.id)) {
      // A turn is running on the descriptor (Connection.h). A
      // reset would report itself over and over: the loop stops watching.
      c.state = State::kClosingAside;
      c.cancel->store(true);
      if (c.bInEpollSet && epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr) == 0)
        c.bInEpollSet = false;
      return;
    }
    m_memory.Release(c.Charging());
    // Work for a client that is gone: dropped if not begun, else interrupted.
    if (c.state == State::kWaitingForPlace) DropHeld(c);
    if (c.state == State::kWorking && !m_workers.Cancel(c.id) && c.cancel)
      c.cancel->store(true);
  }
  close(fd);  // which also takes it out of the epoll set
  if (it != m_connections.end()) {
    const std::string sSource = it->second->sSource;
    --it->second->pShare->nConnections;
    m_connections.erase(it);
    m_shares.Forget(sSource);
  }
}

}  // namespace search_server
