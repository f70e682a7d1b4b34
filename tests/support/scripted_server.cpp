#include "scripted_server.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <utility>

#include "qlz_blocks.h"
#include "scompat.h"
#include "test_platform.h"

namespace orvik_test {

namespace {

// Requests larger than this are recorded only up to it.
constexpr uint32_t kMaxRecordedBody = 64u << 20;

// Returns 0 when fewer than 4 bytes exist at the offset, so the body accessors give 0 for a
// truncated body.
int32_t ReadBigEndian(const std::string &s, size_t at) {
  if (s.size() < at + 4) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<int32_t>(v);
}

}  // namespace

std::string BigEndian32(uint32_t value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(value >> (24 - 8 * i));
  return s;
}

bool RecordedRequest::complete() const {
  // A negative length field never counts as complete.
  return length_field.size() == 4 && Length() >= 0 &&
         body.size() == static_cast<size_t>(Length());
}
int32_t RecordedRequest::Length() const { return ReadBigEndian(length_field, 0); }
int32_t RecordedRequest::Start() const { return ReadBigEndian(body, 0); }
int32_t RecordedRequest::PageCount() const { return ReadBigEndian(body, 4); }
int32_t RecordedRequest::TextLength() const { return ReadBigEndian(body, 8); }
std::string RecordedRequest::Text() const { return body.size() > 12 ? body.substr(12) : ""; }

ScriptedReply ScriptedReply::Frame(const std::string &payload, bool command) {
  ScriptedReply r;
  r.action = Action::kSend;
  r.bytes = ReplyFrame(payload, command);
  return r;
}

// Allows any length field, for example 0xFFFFFFFF, without a payload of matching size.
ScriptedReply ScriptedReply::RawLength(uint32_t length_field, const std::string &then) {
  ScriptedReply r;
  r.action = Action::kSend;
  r.bytes = BigEndian32(length_field) + then;
  return r;
}

ScriptedReply ScriptedReply::CloseAtOnce() {
  ScriptedReply r;
  r.action = Action::kCloseAtOnce;
  return r;
}

ScriptedReply ScriptedReply::CloseAfterRequest() {
  ScriptedReply r;
  r.action = Action::kCloseAfterRequest;
  return r;
}

// An empty kSendAndHold: nothing is sent, and the connection stays open until Stop().
ScriptedReply ScriptedReply::NeverAnswer() {
  ScriptedReply r;
  r.action = Action::kSendAndHold;
  return r;
}

ScriptedReply ScriptedReply::Trickle(const std::string &bytes, int interval_ms) {
  ScriptedReply r;
  r.action = Action::kTrickle;
  r.bytes = bytes;
  r.interval_ms = interval_ms;
  return r;
}

ScriptedReply ScriptedReply::SendPauseClose(const std::string &bytes, int pause_ms) {
  ScriptedReply r;
  r.action = Action::kSendPauseClose;
  r.bytes = bytes;
  r.interval_ms = pause_ms;
  return r;
}

// A fixed CloseAtOnce sets close_at_once_, so Serve closes without reading. Any other fixed reply
// is returned as a copy for every request.
ScriptedServer::ScriptedServer(ScriptedReply fixed)
    : ScriptedServer([fixed](const RecordedRequest &) { return fixed; },
                     fixed.action == ScriptedReply::Action::kCloseAtOnce) {}

ScriptedServer::ScriptedServer(ReplyScript script) : ScriptedServer(std::move(script), false) {}

ScriptedServer::ScriptedServer(ReplyScript script, bool close_at_once)
    : script_(std::move(script)), close_at_once_(close_at_once) {
  InitSockets();  // stopped again by the destructor
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // On failure no accept thread starts and port_ stays 0. Stop() then returns at once.
  if (listen_fd_ == INVALID_SOCKET) {
    ADD_FAILURE() << "socket: error " << WSAGetLastError();
    return;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the OS chooses
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ADD_FAILURE() << "bind/listen: error " << WSAGetLastError();
    closesocket(listen_fd_);
    listen_fd_ = INVALID_SOCKET;
    return;
  }
  // Read back through getsockname, because binding asked for port 0.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
  // Pairs with InitSockets in the constructor.
  WSACleanup();
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int ScriptedServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // The 20 ms poll timeout bounds how long Stop() waits for this loop to notice stopping_.
    if (PollSocket(listen_fd_, POLLIN, 20) <= 0) continue;
    SOCKET fd = accept(listen_fd_, nullptr, nullptr);
    if (fd == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: a socket registered after Stop() took the lock would miss its
    // shutdown.
    if (stopping_) {
      closesocket(fd);
      return;
    }
    ++connections_;
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Returns false on end of stream or error. out keeps any partial bytes, which is how length_field
// can end up shorter than 4.
bool ScriptedServer::ReadExactly(SOCKET fd, std::string &out, size_t n) {
  char chunk[65536];
  while (n > 0) {
    const int got = recv(fd, chunk, static_cast<int>(n < sizeof chunk ? n : sizeof chunk), 0);
    if (got <= 0) return false;
    out.append(chunk, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

void ScriptedServer::Serve(SOCKET fd) {
  ScriptedReply reply;
  if (close_at_once_) {
    reply = ScriptedReply::CloseAtOnce();
  } else {
    RecordedRequest request;
    if (ReadExactly(fd, request.length_field, 4)) {
      // A negative length becomes a large unsigned value, for example -5 gives 4294967291. That
      // exceeds kMaxRecordedBody, so no body is read.
      uint32_t n = static_cast<uint32_t>(request.Length());
      if (n <= kMaxRecordedBody) ReadExactly(fd, request.body, n);
    }
    request.data_segments = DataSegmentsIn(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the script runs, so Requests() shows the request even when the reply never
      // comes.
      requests_.push_back(request);
    }
    reply = script_(request);
  }
  if (reply.action == ScriptedReply::Action::kSend ||
      reply.action == ScriptedReply::Action::kSendAndHold ||
      reply.action == ScriptedReply::Action::kSendPauseClose) {
    // Loops over partial sends and stops at the first failed send. kCloseAfterRequest sends
    // nothing and just closes.
    size_t at = 0;
    while (at < reply.bytes.size()) {
      const int sent = send(fd, reply.bytes.data() + at,
                            static_cast<int>(reply.bytes.size() - at), ORVIK_SEND_FLAGS);
      if (sent <= 0) break;
      at += static_cast<size_t>(sent);
    }
  }
  if (reply.action == ScriptedReply::Action::kTrickle) {
    for (char c : reply.bytes) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Each byte, the first included, waits interval_ms first. A Stop() during the wait ends the
      // trickle.
      if (stopped_cv_.wait_for(lock, std::chrono::milliseconds(reply.interval_ms),
                               [this] { return stopping_; }))
        break;
      // Unlocked before sending, so Stop() can take the lock while a send blocks.
      lock.unlock();
      if (send(fd, &c, 1, ORVIK_SEND_FLAGS) != 1) break;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (reply.action == ScriptedReply::Action::kSendAndHold)
    stopped_cv_.wait(lock, [this] { return stopping_; });
  if (reply.action == ScriptedReply::Action::kSendPauseClose)
    stopped_cv_.wait_for(lock, std::chrono::milliseconds(reply.interval_ms), [this] { return stopping_; });
  // Removed under the lock, so Stop() only shuts down sockets that are still open.
  open_fds_.erase(fd);
  closesocket(fd);
}

void ScriptedServer::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing to stop when construction failed or Stop() already ran.
    if (listen_fd_ == INVALID_SOCKET && !acceptor_.joinable()) return;
    stopping_ = true;
    // Unblocks connection threads still reading, and the clients on the
    // other side of held connections.
    for (SOCKET fd : open_fds_) shutdown(fd, kShutdownBoth);
  }
  stopped_cv_.notify_all();
  // The acceptor is joined before the worker list is taken, so no worker can be added after the
  // swap.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread &t : workers) t.join();
  if (listen_fd_ != INVALID_SOCKET) closesocket(listen_fd_);
  listen_fd_ = INVALID_SOCKET;
}

}  // namespace orvik_test
