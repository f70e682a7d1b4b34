// What other threads hand back to search_server's event loop: replies that
// workers (or the reloader) have made, and turns of reading a long body that
// a worker has taken, and steps of TLS handshakes. The queue owns the eventfd that wakes the loop: a post
// makes it readable, and Take() empties both.
//
// Post() and Wake() are thread-safe (Wake() is also async-signal-safe);
// Take() is for the loop's thread.
#ifndef ORVIK_SEARCHSERVER_COMPLETIONQUEUE_H
#define ORVIK_SEARCHSERVER_COMPLETIONQUEUE_H

#include <deque>
#include <mutex>
#include <string>

#include "RequestRead.h"

namespace search_server {

// One message for the loop about the connection (fd, id).
struct Completion {
  enum class Kind {
    kReply,        // a worker's reply frame in sFrame (bQuit: stop after it)
    kReloadReply,  // the reloader's reply frame; the reloader is free again
    kReadTurn,     // a turn of reading a long body ended as read says
    kHandshakeTurn,  // a step of a TLS handshake ended as step says (sFrame: why
                     // it failed)
  };
  static Completion Reply(int fd, unsigned long long id, std::string sFrame, bool bQuit) {
    return {Kind::kReply, fd, id, std::move(sFrame), bQuit, {}};
  }
  static Completion ReloadReply(int fd, unsigned long long id, std::string sFrame) {
    return {Kind::kReloadReply, fd, id, std::move(sFrame), false, {}};
  }
  static Completion ReadTurn(int fd, unsigned long long id, ReadResult read) {
    return {Kind::kReadTurn, fd, id, std::string(), false, read};
  }
  static Completion HandshakeTurn(int fd, unsigned long long id, TlsStep step,
                                  std::string sWhy) {
    return {Kind::kHandshakeTurn, fd, id, std::move(sWhy), false, {}, step};
  }
  Kind kind;
  int fd;
  unsigned long long id;
  std::string sFrame;
  bool bQuit;
  ReadResult read;
  TlsStep step = TlsStep::kWantRead;
};

class CompletionQueue {
 public:
  CompletionQueue() = default;
  ~CompletionQueue();
  CompletionQueue(const CompletionQueue &) = delete;
  CompletionQueue &operator=(const CompletionQueue &) = delete;

  // Creates the eventfd. False with sError ("eventfd: ...") on failure.
  bool Open(std::string &sError);

  // The descriptor the loop watches for EPOLLIN (-1 before Open()).
  int fd() const { return m_fd; }

  // Queues done and wakes the loop.
  void Post(Completion done);

  // Wakes the loop without a message (a stop request).
  void Wake();

  // Everything posted so far, oldest first; the eventfd reads empty after.
  std::deque<Completion> Take();

 private:
  int m_fd = -1;
  std::mutex m_mutex;
  std::deque<Completion> m_done;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_COMPLETIONQUEUE_H
