// search_server's log: lines for standard error, written by a thread of their
// own through a bounded buffer, so that a slow or stuck reader of standard
// error (a full pipe nobody drains) never holds up the event loop or a worker.
//
// - Each line goes out as "search_server: LINE\n".
// - A line's kind is its text up to the first ':' ("bad request", "accept").
//   Of one kind, the first nBurst lines of each second are written; the rest
//   are counted, and one line "KIND: N more like this in the last second"
//   follows once the second is over.
// - When nMaxBytes of lines wait for the writer, further lines are dropped
//   and counted; "N log lines dropped (standard error is not keeping up)"
//   is written once there is room again.
//
// Thread-safe. Write() never blocks on the output.
#ifndef ORVIK_SEARCHSERVER_SERVERLOG_H
#define ORVIK_SEARCHSERVER_SERVERLOG_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace search_server {

class ServerLog {
 public:
  // The process's log, on standard error (1 MiB of lines, 10 a second of a
  // kind). Never destroyed: at exit its writer may still wait on a full pipe.
  static ServerLog &Instance();

  // A log on descriptor fd (not closed here). Starts the writer.
  ServerLog(int fd, size_t nMaxBytes, size_t nBurst);
  // Writes what is queued and stops the writer. REQUIRES: the output can
  // take the queued lines (otherwise this waits for it).
  ~ServerLog();
  ServerLog(const ServerLog &) = delete;
  ServerLog &operator=(const ServerLog &) = delete;

  // Queues one line (without its line end).
  void Write(const std::string &sLine);

  // Waits up to `wait` until every line queued so far, and every summary
  // due, is written. True when they are.
  bool Flush(std::chrono::milliseconds wait);

 private:
  using Clock = std::chrono::steady_clock;
  struct Kind {
    Clock::time_point windowStart;
    size_t nInWindow = 0;
    size_t nSuppressed = 0;
  };

  void Queue(std::string sText);  // REQUIRES: m_mutex held
  // The count of lines held back, as one line. REQUIRES: m_mutex held.
  void SummariseKind(const std::string &sKind, Kind &kind);
  // Summarises the kinds whose second is over (bAll: every kind) and
  // forgets the ones that are over. REQUIRES: m_mutex held.
  void Summarise(Clock::time_point now, bool bAll);
  void Run();

  const int m_fd;
  const size_t m_nMaxBytes;
  const size_t m_nBurst;
  std::mutex m_mutex;
  std::condition_variable m_wake;     // lines queued, or stopping
  std::condition_variable m_written;  // the queue ran empty
  std::deque<std::string> m_lines;    // whole texts with their line ends
  size_t m_nBytes = 0;
  size_t m_nDropped = 0;
  bool m_bWriting = false;            // the writer holds lines taken off the queue
  bool m_bStop = false;
  std::unordered_map<std::string, Kind> m_kinds;
  std::thread m_writer;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SERVERLOG_H
