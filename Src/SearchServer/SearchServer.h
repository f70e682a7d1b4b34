// search_server's network side: one request frame in, one reply frame out,
// per TCP connection.
//
// One thread runs an epoll loop over the listening socket and every
// connection, so an idle or slow connection costs a descriptor and a few
// bytes, never a thread. Each connection must send its request's first 16
// bytes within 2 s, deliver its whole request within the time-out counted
// from its acceptance, and take the whole reply within the time-out counted
// from when the reply is ready; otherwise it is closed with a log line. A
// reply the client does not read costs its descriptor and the reply's bytes
// until then, nothing else.
//
// The request path, and the file each step lives in: accept (ServerSocket.h
// for the listener, ClientShares.h for the source's share) -> read, or read
// aside on a worker (RequestRead.h) -> memory (RequestMemory.h) -> dispatch
// -> worker (WorkerPool.h) -> completion (CompletionQueue.h) -> reply ->
// close. The states of a connection on that path are named in Connection.h.
//
// Every limit is kept per source (an IPv4 address or an IPv6 /64): its share
// of the connections (at the cap, the oldest connection without a request
// makes room), of the request memory and of the queue.
//
// Whole requests wait in a queue that a small pool of worker threads serves,
// the network (ClientShares.h), then the source, whose requests have taken
// the least time first, with a reserve thread for networks that have
// nothing running while the others are all busy (WorkerPool.h).
// Requests over 4 KiB, and searches whose estimated cost passes
// nCostlySearch, run on threads of their own (nWorkers-1, at least one) at a
// lower CPU priority, so they never hold up cheap ones. The bodies of long
// requests are read on those threads too, a turn at a time (what has
// arrived, then the connection goes back to the loop until more comes), so a
// client streaming maximal queries spends the low priority's share of the
// processor, not the loop's, and its sending is slowed to match. The queue
// holds at most nMaxQueued requests, nMaxQueuedPerSource of one source; a
// request that does not fit waits, held by the loop in its source's line,
// until there is a place (a source's held requests go in in the order they
// came). A request still held or queued after queueLimit gets "error: server
// busy" then. (Answering at once instead would only bring the client back at
// once: a crowd of connections that reopen as they close would keep the
// listen queue full of them, and a newcomer would wait behind all of them to
// be accepted.) Held requests cost their connections and request memory,
// both bounded by the source's share. A queued, held or running request stays
// watched: when its client hangs up, a queued one is dropped and a running
// search is interrupted. The end of a client's input counts as a hang-up: a
// close and a half-close look alike, and the protocol gives a client no
// reason to half-close before it has its reply. A connection whose client has
// gone is reset rather than closed, so that neither side keeps it in a
// closing state.
//
// Request texts are charged to a budget of nMaxRequestMemory bytes as they
// arrive, a window at a time, until answered (RequestMemory.h).
//
// TLS (when configured) is served on a port of its own beside the plain one,
// or alone: the same requests and replies inside TLS. A connection of the
// TLS port first does its handshake within nHandshakeTimeoutSec of its
// acceptance; its request's time-out and the 2 s for its first 16 bytes
// count from the handshake's end. Connections in their handshake count under
// their source's share like any other, and at the cap the oldest connection
// without a request, in its handshake or not, makes room. Connection.h says
// how TLS connections are read and closed.
//
// Commands are answered by the loop, never queued. RELOAD and QUIT from a
// client not allowed to send them (see ServerOptions) get "error: not
// allowed" and a log line naming the client's address. QUIT (when allowed) is
// obeyed as soon as it is read, even when its client has gone. RELOAD runs
// on a thread of its own, one at a time; a RELOAD that comes while one runs
// gets "reload in progress".
//
// A malformed frame (length below 12 or above the cap, text length field
// inconsistent with the frame, a NUL in the text, truncated) closes that
// connection with a log line; the server goes on. Log lines go through
// ServerLog (ServerLog.h), which never blocks the loop.
//
// Stopping (RequestStop(), or a QUIT command): the listener is closed at once,
// connections still sending their request are dropped, so are requests still
// queued; searches running and replies in progress get the grace time to
// finish; then every search is interrupted and Run() returns.
#ifndef ORVIK_SEARCHSERVER_SEARCHSERVER_H
#define ORVIK_SEARCHSERVER_SEARCHSERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AddressList.h"
#include "ClientShares.h"
#include "CompletionQueue.h"
#include "Connection.h"
#include "RequestMemory.h"
#include "RequestRead.h"
#include "SearchIndex.h"
#include "ServerProtocol.h"
#include "ServerSocket.h"
#include "TlsServer.h"
#include "WorkerPool.h"

namespace search_server {

// Time a connection has to send the first 16 bytes of its request (the
// length field and the body's start, page count and text length).
const std::chrono::seconds kHeadTimeout(2);

struct ServerOptions {
  std::string sCorpus;                // folder of documents
  std::string sHost = "127.0.0.1";    // address to bind (IPv4 or IPv6)
  int nPort = 0;                      // 0: chosen by the system; -1: no plain port
  int nTimeoutSec = 10;               // whole request, and whole reply (at least 1)
  size_t nMaxFrame = 1u << 20;        // largest request body accepted
  size_t nMaxConnections = 0;         // open at once; 0: the descriptor limit less a margin
  size_t nMaxRequestMemory = 256u << 20;  // request bodies held at once, in bytes
  size_t nMaxQueued = 1024;           // requests waiting for a worker
  size_t nMaxQueuedPerSource = 128;   // of them, from one source (ClientShares.h)
  std::chrono::milliseconds queueLimit{3000};  // time a request may wait in the queue
  long long nCostlySearch = 2000;     // estimated cost from which a search queues as long
  size_t nWorkers = 0;                // threads for short requests; 0: one per core
  std::chrono::milliseconds searchBudget{2000};  // time one search may take
  std::chrono::milliseconds grace{2000};         // for replies when stopping
  // Who RELOAD and QUIT are obeyed from: the hosts of maintenanceFrom (this
  // host alone by default), or every host with bRemoteMaintenance; with
  // bMaintenanceNeedsCert, only over TLS with a verified client certificate
  // (which needs sTlsClientCa).
  AddressList maintenanceFrom;
  bool bRemoteMaintenance = false;
  bool bMaintenanceNeedsCert = false;
  // TLS: the certificate chain and key (PEM), and the CAs whose client
  // certificates are required (empty: none asked for).
  std::string sTlsCert, sTlsKey, sTlsClientCa;
  int nTlsPort = -1;                  // -1: no TLS port; 0: chosen by the system
  int nHandshakeTimeoutSec = 5;       // a TLS handshake, from the acceptance
};

// Checks the options (time-out, request memory, ports, address, TLS files
// given together); false with sError naming the option otherwise. *pAddr and *pLen get the address to
// listen on.
bool CheckOptions(const ServerOptions &options, sockaddr_storage *pAddr, socklen_t *pLen,
                  std::string &sError);

class SearchServer {
 public:
  SearchServer();
  ~SearchServer();
  SearchServer(const SearchServer &) = delete;
  SearchServer &operator=(const SearchServer &) = delete;

  // Checks the options (CheckOptions), indexes the corpus, binds, listens
  // and starts the workers. False with sError on failure.
  bool Start(const ServerOptions &options, std::string &sError);

  // Ports actually bound (after Start); -1 for a port not served.
  int Port() const { return m_nPort; }
  int TlsPort() const { return m_nTlsPort; }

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
  using Clock = std::chrono::steady_clock;
  using State = Connection::State;
  enum class AcceptPause { kNone, kAtCap, kBackOff };

  // The steps of Start, in order (SearchServer.cpp).
  bool LoadIndex(size_t nWorkers, std::string &sError);
  bool CreateEventLoop(std::string &sError);

  // Accepting and the loop's own time (SearchServer.cpp).
  void AcceptAll(int listenFd, Clock::time_point now);
  void Admit(int fd, const sockaddr_storage &peer, socklen_t len, bool bTls,
             Clock::time_point now);
  bool MakeRoom();
  Connection *OldestWithoutRequest();
  void PauseAccepting(AcceptPause why, Clock::time_point until);
  void ResumeAcceptingIfDue(Clock::time_point now);
  void OnEvent(uint64_t key, Clock::time_point now);
  void ExpireDeadlines(Clock::time_point now);
  void BeginStopping(Clock::time_point now);
  void CloseAllLeft();
  void ReturnFreedMemory(Clock::time_point now);
  int WaitMs(Clock::time_point now) const;
  void SetInterest(uint32_t events);  // of the listeners in the epoll set
  void Watch(Connection &c, uint32_t events);  // adds c to the epoll set if need be

  // One connection's request, from its bytes to its reply (RequestFlow.cpp).
  void OnReadable(Connection &c, Clock::time_point now);
  void AfterRead(Connection &c, ReadResult read, Clock::time_point now);
  bool GrowWindow(Connection &c);
  bool ReadAside(Connection &c);
  Connection *TurnBack(const Completion &done, State aside, State back, bool *pbClosed);
  void OnReadTurnDone(const Completion &done, Clock::time_point now);
  void AdmitMemoryWaiters();
  void Dispatch(Connection &c, Clock::time_point now);
  void PostSearch(Connection &c, RequestBody request, const RequestOrigin &origin,
                  Clock::time_point now);
  struct HeldSearch;
  bool Enqueue(const std::string &sSource, HeldSearch &search);
  void PostHeld();
  void DropHeld(const Connection &c);
  void ExpireQueued(Clock::time_point now);
  void StartReload(Connection &c);
  void StartReply(Connection &c, const std::string &sFrame, Clock::time_point now);
  void TakeCompletions(Clock::time_point now);
  void OnWritable(Connection &c);
  void OnHangUp(Connection &c);
  void CloseConnection(int fd);
  void CloseGone(int fd);
  Connection *Find(int fd, unsigned long long id);

  // TLS connections before their request, and the counts (TlsFlow.cpp).
  bool OpenTls(std::string &sError);
  void BeginHandshake(Connection &c, Clock::time_point now);
  void OnHandshakeReady(Connection &c);
  bool PostHandshakeStep(Connection &c);
  void OnHandshakeTurnDone(const Completion &done, Clock::time_point now);
  void AfterHandshakeStep(Connection &c, TlsStep step, const std::string &sWhy,
                          Clock::time_point now);
  void StartDraining(Connection &c, Clock::time_point now);
  void OnDrainable(Connection &c);
  void ExpireTlsDeadlines(Clock::time_point now);
  void ReadPendingTls(const std::vector<std::pair<int, unsigned long long>> &admitted);
  std::string StatsText();

  ServerOptions m_options;
  std::unique_ptr<SearchIndex> m_index;
  WorkerPool m_workers;
  int m_listenFd = -1;
  int m_tlsListenFd = -1;
  int m_epollFd = -1;
  int m_nPort = -1;
  int m_nTlsPort = -1;
  std::unique_ptr<TlsContext> m_tls;
  size_t m_nMaxConnections = 0;
  std::atomic<bool> m_bStop{false};
  CompletionQueue m_done;  // filled by the workers and the reloader

  // Loop thread only.
  std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
  struct Deadline {
    Clock::time_point at;
    int fd;
    unsigned long long id;
  };
  std::deque<Deadline> m_deadlines;  // in order of time: one time-out for all
  std::deque<Deadline> m_headDeadlines;  // likewise, for the request's first bytes
  std::deque<Deadline> m_queued;  // likewise, for searches in the queue (or held)
  // A search waiting for a place in the queue, and the job it will be.
  struct HeldSearch {
    int fd;
    unsigned long long id;
    bool bLong;
    std::function<void()> job;
  };
  // Per source, in the order they came; a source leaves once it holds none.
  std::unordered_map<std::string, std::deque<HeldSearch>> m_held;
  std::deque<Deadline> m_handshakeDeadlines;  // likewise, for TLS handshakes
  std::deque<Deadline> m_drainDeadlines;      // likewise, for refused ones
  // Counts since the start, for the STATS command.
  unsigned long long m_nHandshakes = 0, m_nResumed = 0, m_nFailedHandshakes = 0;
  unsigned long long m_nextId = 1;
  AcceptPause m_acceptPause = AcceptPause::kNone;
  Clock::time_point m_resumeAcceptAt;  // after an accept failure
  ClientShares m_shares;
  RequestMemory m_memory;
  Clock::time_point m_returnAt;  // when freed memory goes back, if still idle
  bool m_bReloading = false;
  std::thread m_reloader;
  bool m_bStopping = false;
  Clock::time_point m_graceEnd;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SEARCHSERVER_H
