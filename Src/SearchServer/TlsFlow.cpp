// The TLS port's connections before their request: the listener and the
// context, handshake steps as the socket becomes ready, their deadline, and
// the graceful end of a refused handshake (Connection.h). Once the handshake
// is done, a connection follows RequestFlow.cpp like any other.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <memory>

#include "SearchServer.h"

namespace search_server {

namespace {

// How long a refused handshake's connection is read for the client's end.
const std::chrono::seconds kDrainTime(1);
// Bytes a draining connection may drop per event before the others' turn.
const size_t kDrainPerEvent = 64u << 10;

}  // namespace

bool SearchServer::OpenTls(std::string &sError) {
  m_tls = std::make_unique<TlsContext>();
  if (!m_tls->Load(m_options.sTlsCert, m_options.sTlsKey, m_options.sTlsClientCa, sError))
    return false;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  ListenAddress(m_options.sHost, m_options.nTlsPort, &addr, &addrLen);
  m_tlsListenFd = OpenListener(addr, addrLen, &m_nTlsPort, sError);
  if (m_tlsListenFd < 0) sError = "--tls-port: " + sError;
  return m_tlsListenFd >= 0;
}

void SearchServer::BeginHandshake(Connection &c, Clock::time_point now) {
  c.ssl = m_tls->Accept(c.fd);
  if (!c.ssl) {
    Log("TLS: out of memory for a connection");
    CloseConnection(c.fd);
    return;
  }
  c.state = State::kHandshaking;
  m_handshakeDeadlines.push_back(
      {now + std::chrono::seconds(m_options.nHandshakeTimeoutSec), c.fd, c.id});
  // The ClientHello has usually come with the connection.
  OnHandshakeReady(c);
}

// The socket is ready for the next step: it runs on a long jobs' thread
// (Connection.h).
void SearchServer::OnHandshakeReady(Connection &c) {
  if (PostHandshakeStep(c)) return;
  Log("server busy: no room in the queue for a TLS handshake");
  CloseConnection(c.fd);
}

bool SearchServer::PostHandshakeStep(Connection &c) {
  const int fd = c.fd;
  const unsigned long long id = c.id;
  SSL *ssl = c.ssl.get();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto turn = [this, fd, id, ssl, cancel]() {
    // Always reported back: the loop closes the connection only then.
    std::string sWhy;
    const TlsStep step = cancel->load() ? TlsStep::kWantRead : StepHandshake(ssl, &sWhy);
    m_done.Post(Completion::HandshakeTurn(fd, id, step, std::move(sWhy)));
  };
  // Steps queue apart from the source's other jobs, and count under no share
  // of the queue: a source's share of connections bounds them.
  if (!m_workers.Post(c.sSource + "h", id, true, std::move(turn), std::string(),
                      NetworkOf(c.sSource) + "h"))
    return false;
  c.state = State::kHandshakingAside;
  c.cancel = std::move(cancel);
  // Watched for nothing but a reset or a close (which epoll reports anyway):
  // a client that half-closed after its bytes has them read and answered by
  // the step, which then reads the end.
  Watch(c, 0);
  return true;
}

void SearchServer::OnHandshakeTurnDone(const Completion &done, Clock::time_point now) {
  bool bClosed = false;
  Connection *c = TurnBack(done, State::kHandshakingAside, State::kHandshaking, &bClosed);
  if (c == nullptr) return;
  if (!bClosed) {
    AfterHandshakeStep(*c, done.step, done.sFrame, now);
    return;
  }
  // Closed meanwhile: a client that read the alert and left still had its
  // handshake refused.
  if (done.step == TlsStep::kFailed) {
    ++m_nFailedHandshakes;
    Log("TLS handshake failed: " + done.sFrame);
  }
  CloseConnection(c->fd);
}

void SearchServer::AfterHandshakeStep(Connection &c, TlsStep step, const std::string &sWhy,
                                      Clock::time_point now) {
  switch (step) {
    case TlsStep::kWantRead:
      Watch(c, EPOLLIN);
      return;
    case TlsStep::kWantWrite:
      Watch(c, EPOLLOUT);
      return;
    case TlsStep::kFailed:
      ++m_nFailedHandshakes;
      Log("TLS handshake failed: " + sWhy);
      StartDraining(c, now);
      return;
    case TlsStep::kDone:
      break;
  }
  ++m_nHandshakes;
  if (SessionResumed(c.ssl.get())) ++m_nResumed;
  c.bCertified = m_tls->RequiresClientCertificate() && PeerCertificateVerified(c.ssl.get());
  if (m_options.bMaintenanceNeedsCert && !c.bCertified) c.bMaintenance = false;
  // The request's time counts from here, as a plain connection's from its
  // acceptance.
  c.state = State::kReading;
  c.deadline = now + std::chrono::seconds(m_options.nTimeoutSec);
  m_deadlines.push_back({c.deadline, c.fd, c.id});
  m_headDeadlines.push_back({now + kHeadTimeout, c.fd, c.id});
  // The request may have come with the handshake's last flight.
  OnReadable(c, now);
}

// The alert (already written by the failed step) reaches the client before
// the end; reading what the client still sends keeps the close from turning
// into a reset that could overtake it.
void SearchServer::StartDraining(Connection &c, Clock::time_point now) {
  c.ssl.reset();
  c.state = State::kDraining;
  if (shutdown(c.fd, SHUT_WR) != 0) {
    CloseConnection(c.fd);
    return;
  }
  m_drainDeadlines.push_back({now + kDrainTime, c.fd, c.id});
  Watch(c, EPOLLIN | EPOLLRDHUP);
}

void SearchServer::OnDrainable(Connection &c) {
  char buf[4096];
  for (size_t nDropped = 0; nDropped < kDrainPerEvent;) {
    const ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      nDropped += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      break;  // the client's end (or its reset): nothing more to wait for
    }
  }
  CloseConnection(c.fd);
}

void SearchServer::ExpireTlsDeadlines(Clock::time_point now) {
  while (!m_handshakeDeadlines.empty() && m_handshakeDeadlines.front().at <= now) {
    const Deadline d = m_handshakeDeadlines.front();
    m_handshakeDeadlines.pop_front();
    Connection *c = Find(d.fd, d.id);
    if (c == nullptr ||
        (c->state != State::kHandshaking && c->state != State::kHandshakingAside))
      continue;
    ++m_nFailedHandshakes;
    Log("TLS handshake not complete within " +
        std::to_string(m_options.nHandshakeTimeoutSec) + " s");
    CloseConnection(c->fd);
  }
  while (!m_drainDeadlines.empty() && m_drainDeadlines.front().at <= now) {
    const Deadline d = m_drainDeadlines.front();
    m_drainDeadlines.pop_front();
    Connection *c = Find(d.fd, d.id);
    if (c != nullptr && c->state == State::kDraining) CloseConnection(c->fd);
  }
}

void SearchServer::ReadPendingTls(
    const std::vector<std::pair<int, unsigned long long>> &admitted) {
  const Clock::time_point now = Clock::now();
  for (const auto &entry : admitted) {
    Connection *c = Find(entry.first, entry.second);
    if (c != nullptr && c->state == State::kReading) OnReadable(*c, now);
  }
}

std::string SearchServer::StatsText() {
  size_t nHeld = 0;
  for (const auto &line : m_held) nHeld += line.second.size();
  return "connections " + std::to_string(m_connections.size()) + " tls_handshakes " +
         std::to_string(m_nHandshakes) + " tls_resumed " + std::to_string(m_nResumed) +
         " tls_failed " + std::to_string(m_nFailedHandshakes) + " queued " +
         std::to_string(m_workers.Queued()) + " held " + std::to_string(nHeld) + "\n";
}

}  // namespace search_server
