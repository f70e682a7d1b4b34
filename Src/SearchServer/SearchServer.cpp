#include "SearchServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ServerProtocol.h"

namespace search_server {

namespace {

// Receives exactly n bytes. False on error, time-out or early close.
bool RecvAll(int fd, char *p, size_t n, std::string &sWhy) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0) {
      sWhy = "connection closed after " + std::to_string(got) + " of " +
             std::to_string(n) + " bytes";
      return false;
    } else if (errno != EINTR) {
      sWhy = (errno == EAGAIN || errno == EWOULDBLOCK)
                 ? std::string("receive timed out")
                 : std::string("recv: ") + strerror(errno);
      return false;
    }
  }
  return true;
}

bool SendAll(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t r =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r > 0)
      sent += static_cast<size_t>(r);
    else if (r < 0 && errno == EINTR)
      continue;
    else
      return false;
  }
  return true;
}

}  // namespace

SearchServer::SearchServer() = default;

SearchServer::~SearchServer() {
  if (m_listenFd >= 0) close(m_listenFd);
}

void SearchServer::Log(const std::string &sLine) {
  fprintf(stderr, "search_server: %s\n", sLine.c_str());
}

bool SearchServer::Start(const ServerOptions &options, std::string &sError) {
  m_options = options;
  size_t nDocs = 0;
  if (!m_index.Load(options.sCorpus, &nDocs, sError)) return false;

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, options.sHost.c_str(), &addr.sin_addr) != 1) {
    sError = "not an IPv4 address: " + options.sHost;
    return false;
  }
  if (options.nPort < 0 || options.nPort > 65535) {
    sError = "port out of range: " + std::to_string(options.nPort);
    return false;
  }
  addr.sin_port = htons(static_cast<uint16_t>(options.nPort));
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) {
    sError = std::string("socket: ") + strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(m_listenFd, 64) != 0) {
    sError = std::string("bind/listen: ") + strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
  m_nPort = ntohs(addr.sin_port);
  return true;
}

void SearchServer::Run() {
  while (!m_bStop.load()) {
    pollfd pfd{m_listenFd, POLLIN, 0};
    const int r = poll(&pfd, 1, 100);
    if (r <= 0) continue;  // time-out or EINTR: look at the stop flag again
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_nActive >= m_options.nMaxClients) {
        Log("too many connections; one refused");
        close(fd);
        continue;
      }
      ++m_nActive;
    }
    std::thread([this, fd]() {
      Serve(fd);
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_nActive;
      m_idle.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idle.wait(lock, [this]() { return m_nActive == 0; });
  close(m_listenFd);
  m_listenFd = -1;
}

void SearchServer::Serve(int fd) {
  timeval tv{};
  tv.tv_sec = m_options.nIoTimeoutSec;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string sWhy;
  unsigned char head[4];
  if (!RecvAll(fd, reinterpret_cast<char *>(head), 4, sWhy)) {
    Log("bad request (length field): " + sWhy);
    close(fd);
    return;
  }
  const int32_t nBody = ReadBigEndian32(head);
  if (nBody < 12 || static_cast<size_t>(nBody) > m_options.nMaxFrame) {
    Log("bad request: body length " + std::to_string(nBody));
    close(fd);
    return;
  }
  std::vector<char> body(static_cast<size_t>(nBody));
  RequestBody request;
  if (!RecvAll(fd, body.data(), body.size(), sWhy) ||
      !ParseRequestBody(body.data(), body.size(), request, sWhy)) {
    Log("bad request: " + sWhy);
    close(fd);
    return;
  }
  const Reply reply = HandleRequest(m_index, m_options.sCorpus, request);
  if (!SendAll(fd, EncodeReplyFrame(reply.sText, reply.bCommand)))
    Log(std::string("cannot send the reply: ") + strerror(errno));
  close(fd);
  if (reply.bQuit) RequestStop();
}

}  // namespace search_server
