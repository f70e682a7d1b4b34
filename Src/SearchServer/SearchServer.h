// search_server's network side: one request frame in, one reply frame out,
// per TCP connection, a thread per connection up to a cap.
//
// A malformed frame (length below 12 or above the cap, text length field
// inconsistent with the frame, truncated) closes that connection with a log
// line on standard error; the server goes on. Accepted connections get
// receive and send time-outs so a silent client cannot hold a thread forever.
#ifndef ORVIK_SEARCHSERVER_SEARCHSERVER_H
#define ORVIK_SEARCHSERVER_SEARCHSERVER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "SearchIndex.h"

namespace search_server {

struct ServerOptions {
  std::string sCorpus;                // folder of documents
  std::string sHost = "127.0.0.1";    // address to bind (IPv4)
  int nPort = 0;                      // 0: chosen by the system
  int nIoTimeoutSec = 10;             // receive/send time-out per connection
  size_t nMaxFrame = 1u << 20;        // largest request body accepted
  int nMaxClients = 64;               // connections served at once
};

class SearchServer {
 public:
  SearchServer();
  ~SearchServer();
  SearchServer(const SearchServer &) = delete;
  SearchServer &operator=(const SearchServer &) = delete;

  // Indexes the corpus, binds and listens. False with sError on failure.
  bool Start(const ServerOptions &options, std::string &sError);

  // Port actually bound (after Start).
  int Port() const { return m_nPort; }

  // Documents in the index.
  size_t DocumentCount() { return m_index.DocumentCount(); }

  // Accepts and serves connections until RequestStop() or a QUIT command,
  // then waits for the connections in progress and closes the listener.
  void Run();

  // Asks Run() to return. Async-signal-safe.
  void RequestStop() { m_bStop.store(true); }

 private:
  void Serve(int fd);
  static void Log(const std::string &sLine);

  ServerOptions m_options;
  SearchIndex m_index;
  int m_listenFd = -1;
  int m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_nActive = 0;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SEARCHSERVER_H
