// A fixed set of threads running queued jobs, fair across sources: each
// source (a client address, say) has its own first-in first-out queue, and
// the threads take one job from each source in turn, so one source's backlog
// delays another's jobs by at most one job of its own per round. The queue
// is bounded overall and per source; a job that does not fit is refused.
// Jobs posted as long (expensive) never take the last thread: with n threads
// at most n-1 (and at least one) run at once, so short jobs always find one.
#ifndef ORVIK_SEARCHSERVER_WORKERPOOL_H
#define ORVIK_SEARCHSERVER_WORKERPOOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace search_server {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts n threads; at most nMaxQueued jobs wait at once, at most
  // nMaxPerSource of one source. False with sError when a thread cannot be
  // started (the ones already started are stopped again).
  bool Start(size_t n, size_t nMaxQueued, size_t nMaxPerSource, std::string &sError);

  // Queues a job of sSource under nTicket (unique among queued jobs). False
  // when it does not fit, or once Stop() has begun. REQUIRES: the jobs of one
  // source are all long or all short. Thread-safe.
  bool Post(const std::string &sSource, unsigned long long nTicket, bool bLong,
            std::function<void()> job);

  // Takes back the job of nTicket if no thread has begun it. True when it
  // was still waiting (it will not run). Thread-safe.
  bool Cancel(unsigned long long nTicket);

  // Jobs waiting. Thread-safe.
  size_t Queued();

  // Drops the jobs not yet begun, waits for the running ones and joins the
  // threads. Idempotent. REQUIRES: not called from a job.
  void Stop();

 private:
  struct Job {
    unsigned long long nTicket;
    bool bLong;
    std::function<void()> run;
  };
  void Work();
  // The first source in m_turns whose next job may start. REQUIRES: m_mutex held.
  std::deque<std::string>::iterator NextTurn();

  size_t m_nMaxQueued = 0;
  size_t m_nMaxPerSource = 0;
  size_t m_nMaxLong = 1;      // long jobs running at once at most
  size_t m_nLongRunning = 0;
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::unordered_map<std::string, std::deque<Job>> m_bySource;
  std::deque<std::string> m_turns;  // sources with jobs waiting, next first
  std::unordered_map<unsigned long long, std::string> m_sourceOf;  // waiting tickets
  bool m_bStopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_WORKERPOOL_H
