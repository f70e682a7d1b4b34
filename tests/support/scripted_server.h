// A scriptable search server for tests: listens on 127.0.0.1 at a port the
// OS chooses, records each request frame and answers as the script says.
// Runs in threads of the test process; every connection gets its own thread.
#ifndef ORVIK_TEST_SCRIPTED_SERVER_H
#define ORVIK_TEST_SCRIPTED_SERVER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SocketPlatform.h"

namespace orvik_test {

// 4 bytes, big-endian.
std::string BigEndian32(uint32_t value);

// One request as the server read it.
struct RecordedRequest {
  std::string length_field;  // the 4-byte length frame (fewer if cut short)
  std::string body;          // the bytes that followed, up to that length
  int data_segments = -1;    // TCP segments with data that carried them
                             // (-1 when the system does not tell)

  bool complete() const;        // a whole length field and a whole body
  int32_t Length() const;       // the length field's value
  int32_t Start() const;        // body integers, when complete()
  int32_t PageCount() const;
  int32_t TextLength() const;
  std::string Text() const;     // body bytes after the three integers
};

struct ScriptedReply {
  enum class Action {
    kCloseAtOnce,        // close before reading anything (only as the fixed
                         // reply: a script sees the request first)
    kCloseAfterRequest,  // read the request, close without a word
    kSend,               // read the request, send bytes, close
    kSendAndHold,        // read the request, send bytes, keep the connection
                         // open until the server stops
    kTrickle,            // read the request, send bytes one at a time with
                         // interval_ms between them, close
    kSendPauseClose,     // read the request, send bytes, wait interval_ms,
                         // close
  };
  Action action = Action::kSend;
  std::string bytes;
  int interval_ms = 0;

  // A whole reply frame: the payload's size (negated for a command's reply)
  // followed by the payload.
  static ScriptedReply Frame(const std::string &payload, bool command = false);
  // Any length field, then whatever bytes follow it.
  static ScriptedReply RawLength(uint32_t length_field, const std::string &then = "");
  static ScriptedReply CloseAtOnce();
  static ScriptedReply CloseAfterRequest();
  // Reads the request and never answers (until Stop()).
  static ScriptedReply NeverAnswer();
  // Sends bytes one at a time, interval_ms apart (cut short by Stop()).
  static ScriptedReply Trickle(const std::string &bytes, int interval_ms);
  // Sends bytes at once, then closes pause_ms later (or when Stop()ped), so
  // that the client is waiting when the connection closes.
  static ScriptedReply SendPauseClose(const std::string &bytes, int pause_ms);
};

using ReplyScript = std::function<ScriptedReply(const RecordedRequest &)>;

class ScriptedServer {
 public:
  explicit ScriptedServer(ReplyScript script);
  // The same reply to every request.
  explicit ScriptedServer(ScriptedReply fixed);
  ~ScriptedServer();  // Stop()
  ScriptedServer(const ScriptedServer &) = delete;
  ScriptedServer &operator=(const ScriptedServer &) = delete;

  int port() const { return port_; }
  // Requests recorded so far, in the order they were read.
  std::vector<RecordedRequest> Requests() const;
  int Connections() const;

  // Stops accepting, closes every connection still open (unblocking clients
  // waiting on them) and joins every thread. Idempotent.
  void Stop();

 private:
  ScriptedServer(ReplyScript script, bool close_at_once);
  void AcceptLoop();
  void Serve(SOCKET fd);
  bool ReadExactly(SOCKET fd, std::string &out, size_t n);

  ReplyScript script_;
  const bool close_at_once_;
  SOCKET listen_fd_ = INVALID_SOCKET;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::set<SOCKET> open_fds_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_SCRIPTED_SERVER_H
