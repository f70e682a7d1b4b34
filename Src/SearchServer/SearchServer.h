// search_server's network side: one request frame in, one reply frame out,
// per TCP connection.
//
// One thread runs an epoll loop over the listening socket and every
// connection, so an idle or slow connection costs a descriptor and a few
// bytes, never a thread. Each connection must deliver its whole request
// within the time-out counted from its acceptance, and take the whole reply
// within the time-out counted from when the reply is ready; otherwise it is
// closed with a log line. Whole requests are answered by a small pool of
// worker threads that search in parallel.
//
// A malformed frame (length below 12 or above the cap, text length field
// inconsistent with the frame, truncated) closes that connection with a log
// line on standard error; the server goes on.
//
// Stopping (RequestStop(), or a QUIT command): the listener is closed at once,
// connections still sending their request are dropped, replies in progress
// get the grace time to finish; then every search is interrupted and Run()
// returns.
#ifndef ORVIK_SEARCHSERVER_SEARCHSERVER_H
#define ORVIK_SEARCHSERVER_SEARCHSERVER_H

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "SearchIndex.h"
#include "WorkerPool.h"

namespace search_server {

struct ServerOptions {
  std::string sCorpus;                // folder of documents
  std::string sHost = "127.0.0.1";    // address to bind (IPv4 or IPv6)
  int nPort = 0;                      // 0: chosen by the system
  int nTimeoutSec = 10;               // whole request, and whole reply (at least 1)
  size_t nMaxFrame = 1u << 20;        // largest request body accepted
  size_t nMaxConnections = 0;         // open at once; 0: the descriptor limit less a margin
  size_t nWorkers = 0;                // searching threads; 0: one per core
  std::chrono::milliseconds searchBudget{2000};  // time one search may take
  std::chrono::milliseconds grace{2000};         // for replies when stopping
  bool bRemoteMaintenance = false;    // obey RELOAD and QUIT from other hosts
};

// The address to listen on: sHost as an IPv4 or IPv6 address, and nPort.
// ("::" is every IPv6 address, and IPv4 too under Linux's default
// net.ipv6.bindv6only=0.) False when sHost is neither.
bool ListenAddress(const std::string &sHost, int nPort, sockaddr_storage *pAddr,
                   socklen_t *pLen);

// True for an IPv4 address in 127.0.0.0/8, or IPv6 ::1 (also IPv4-mapped).
bool IsLoopbackPeer(const sockaddr *addr, socklen_t len);

class SearchServer {
 public:
  SearchServer();
  ~SearchServer();
  SearchServer(const SearchServer &) = delete;
  SearchServer &operator=(const SearchServer &) = delete;

  // Indexes the corpus, binds, listens and starts the workers. False with
  // sError on failure (also for a time-out below 1 second).
  bool Start(const ServerOptions &options, std::string &sError);

  // Port actually bound (after Start).
  int Port() const { return m_nPort; }

  // Documents in the index.
  size_t DocumentCount() { return m_index ? m_index->DocumentCount() : 0; }

  // Connections served at most at once (after Start).
  size_t MaxConnections() const { return m_nMaxConnections; }

  // Serves connections until RequestStop() or a QUIT command, then stops as
  // described above and releases every connection and thread.
  void Run();

  // Asks Run() to stop. Async-signal-safe.
  void RequestStop();

  static void Log(const std::string &sLine);

 private:
  struct Connection;
  struct Completion {  // a reply ready to send
    int fd;
    unsigned long long id;
    std::string sFrame;
    bool bQuit;
  };
  using Clock = std::chrono::steady_clock;

  void AcceptAll(Clock::time_point now);
  void PauseAccepting(Clock::time_point until);
  void ResumeAcceptingIfDue(Clock::time_point now);
  void OnReadable(Connection &c, Clock::time_point now);
  void OnWritable(Connection &c, Clock::time_point now);
  void Dispatch(Connection &c);
  void TakeCompletions(Clock::time_point now);
  void ExpireDeadlines(Clock::time_point now);
  void BeginStopping(Clock::time_point now);
  void CloseConnection(int fd);
  int WaitMs(Clock::time_point now) const;
  void SetInterest(int fd, uint32_t events);

  ServerOptions m_options;
  std::unique_ptr<SearchIndex> m_index;
  WorkerPool m_workers;
  int m_listenFd = -1;
  int m_epollFd = -1;
  int m_wakeFd = -1;  // eventfd: stop requests and finished replies
  int m_nPort = 0;
  size_t m_nMaxConnections = 0;
  std::atomic<bool> m_bStop{false};

  // Loop thread only.
  std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
  struct Deadline {
    Clock::time_point at;
    int fd;
    unsigned long long id;
  };
  std::deque<Deadline> m_deadlines;  // in order of time: one time-out for all
  unsigned long long m_nextId = 1;
  bool m_bAccepting = true;
  Clock::time_point m_resumeAcceptAt;  // after an accept failure
  bool m_bStopping = false;
  Clock::time_point m_graceEnd;

  // Filled by the workers.
  std::mutex m_doneMutex;
  std::deque<Completion> m_done;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SEARCHSERVER_H
