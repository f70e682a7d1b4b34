// A fixed set of threads running queued jobs, fair across sources by the
// time their jobs take, and first across the groups the sources are in (the
// sources of one network, say): each source has its own first-in first-out
// queue, and a thread takes the next job of the waiting group that has been
// served least, and within it of the source served least. Service is the run
// time of jobs, in quanta of kServiceQuantum (at least one a job), counted
// for the source and for its group; a source or group that starts waiting
// again counts as served at least as much as the last one served (per kind
// of job), so it cannot save up service while idle. So a source whose jobs
// are cheap is not held up behind many sources with costly ones: it waits
// for about one job, not one job of every source; and many sources of one
// group together get no more of the threads than one group. Among those
// served alike, the one that has waited longest goes first (one job of each
// in turn). The queue is bounded overall, per source, and per share (several
// sources can count under one share: a client's short and long requests,
// say); a job that does not fit is refused.
// With a reserve (SetReserve), one more thread takes, while every short
// thread is taken, only the short jobs of groups that have none running:
// when busy groups hold every short thread, a job of a group that had
// nothing running still starts at once, rather
// than after a running job (a search can run for milliseconds and cannot be
// paused). A single busy group never gets it, so it adds nothing to what
// one client can take.
// Jobs posted as long (expensive) run on threads of their own, n-1 of them
// (at least one) beside the n threads for short jobs, so short jobs never wait
// for a thread behind long ones. The long jobs' threads run at a lower CPU
// priority (nice +kLongJobNice), so while short jobs are running the long
// ones take what CPU is left, and all of it when there are none.
#ifndef ORVIK_SEARCHSERVER_WORKERPOOL_H
#define ORVIK_SEARCHSERVER_WORKERPOOL_H

#include <chrono>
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

// How much nicer (lower in CPU priority) the long jobs' threads are.
const int kLongJobNice = 10;
// The unit of a source's service.
const std::chrono::microseconds kServiceQuantum(100);

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts n threads for short jobs and LongThreads(n) for long ones; at
  // most nMaxQueued jobs wait at once, at most nMaxPerSource of one source.
  // False with sError when a thread cannot be started (the ones already
  // started are stopped again). A thread whose priority cannot be lowered
  // runs at the normal one.
  bool Start(size_t n, size_t nMaxQueued, size_t nMaxPerSource, std::string &sError);

  // Threads for long jobs beside n for short ones.
  static size_t LongThreads(size_t n) { return n > 1 ? n - 1 : 1; }

  // Starts the reserve thread too (above). Call before Start().
  void SetReserve(bool bReserve) { m_bReserve = bReserve; }
  // All the threads Start(n) starts.
  size_t Threads(size_t n) const { return n + LongThreads(n) + (m_bReserve ? 1 : 0); }

  // At most n jobs of one share wait at once (default: no limit but the
  // overall one). Call before Start().
  void SetShareLimit(size_t n) { m_nMaxPerShare = n; }

  // Queues a job of sSource under nTicket (unique among queued jobs),
  // counted under sShare unless it is empty, in the group sGroup (empty: a
  // group of its own). False when it does not fit, or once Stop() has
  // begun; job is then left as it was, for another try. REQUIRES: the jobs
  // of one source are all long or all short, and all of one group while it
  // has jobs waiting. Thread-safe.
  bool Post(const std::string &sSource, unsigned long long nTicket, bool bLong,
            std::function<void()> &&job, const std::string &sShare = std::string(),
            const std::string &sGroup = std::string());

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
    std::string sShare;
    std::string sGroup;  // its group's key (the kind of job is part of it)
  };
  // Counts a job of sGroup in as waiting; the group's service catches up
  // with the clock if it had none. REQUIRES: m_mutex held.
  void EnterGroup(const std::string &sGroup, bool bLong);
  // Counts a job of sGroup out of the waiting. REQUIRES: m_mutex held.
  void LeaveGroup(const std::string &sGroup);
  // Counts a job of sShare out. REQUIRES: m_mutex held.
  void LeaveShare(const std::string &sShare);
  enum class Kind { kShort, kLong, kReserve };
  void Work(Kind kind);
  // The source in m_turns whose next job is long (bLong) or short and whose
  // group, then itself, has been served least (the earliest of those
  // alike); with bIdleGroups, only of groups that have no job running.
  // REQUIRES: m_mutex held.
  std::deque<std::string>::iterator NextTurn(bool bLong, bool bIdleGroups = false);
  // Adds a job's run time to the service of sSource and of its group
  // sGroup, and forgets the service of sources and groups that wait for
  // nothing and owe nothing. REQUIRES: m_mutex held.
  void Served(const std::string &sSource, const std::string &sGroup,
              std::chrono::nanoseconds took);

  size_t m_nMaxQueued = 0;
  size_t m_nMaxPerSource = 0;
  size_t m_nMaxPerShare = static_cast<size_t>(-1);
  std::unordered_map<std::string, size_t> m_byShare;  // jobs waiting per share
  std::mutex m_mutex;
  std::condition_variable m_postedShort, m_postedLong, m_reserveCall;
  bool m_bReserve = false;
  size_t m_nShortThreads = 0;
  size_t m_nBusyShort = 0;  // short threads running a job
  std::unordered_map<std::string, size_t> m_groupRunning;  // jobs running per group
  std::unordered_map<std::string, std::deque<Job>> m_bySource;
  std::deque<std::string> m_turns;  // sources with jobs waiting, longest waiting first
  std::unordered_map<std::string, long long> m_served;  // quanta, per source
  long long m_nClock[2] = {0, 0};  // service of the last source served, short and long
  std::unordered_map<std::string, size_t> m_groupJobs;      // jobs waiting per group
  std::unordered_map<std::string, long long> m_groupServed;  // quanta, per group
  long long m_nGroupClock[2] = {0, 0};  // service of the last group served
  std::unordered_map<unsigned long long, std::string> m_sourceOf;  // waiting tickets
  bool m_bStopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_WORKERPOOL_H
