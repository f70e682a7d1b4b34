/*
 * Runs a fixed set of threads that take jobs from per-source first-in first-out queues, all state
 * guarded by m_mutex. Post checks the overall, per-source and per-share limits, queues the job and
 * wakes a thread of its kind. Cancel takes a waiting job back and undoes its counts. Each thread
 * loops in Work: it picks a source through NextTurn, runs the job outside the lock, then charges
 * its run time through Served. SetReserve and SetShareLimit must come before Start, and Stop drops
 * what waits and joins every thread.
 */
#include "WorkerPool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace search_server {

namespace {

// Lowers the calling thread's CPU priority (Linux gives each thread its own
// nice value). Best effort: where it fails the thread keeps the normal one.
void LowerThisThreadsPriority(int nNice) {
#ifdef __linux__
  // On Linux, PRIO_PROCESS with a kernel thread id makes getpriority and setpriority act on that
  // one thread.
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  // getpriority can rightly return -1, so only errno tells a failure apart; the result is capped
  // at 19, the highest nice value (now 15, nNice 10: 19).
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(now + nNice, 19));
#else
  (void)nNice;
#endif
}

}  // namespace

bool WorkerPool::Start(size_t n, size_t nMaxQueued, size_t nMaxPerSource,
                       std::string &sError) {
  m_nMaxQueued = nMaxQueued;
  m_nMaxPerSource = nMaxPerSource;
  const size_t nLong = LongThreads(n);
  m_nShortThreads = n;
  // Thread index decides the kind: n=3 with a reserve gives 6 threads, indices 0-2 short, 3-4
  // long, 5 the reserve.
  for (size_t i = 0; i < Threads(n); ++i) {
    const Kind kind = i < n ? Kind::kShort : i < n + nLong ? Kind::kLong : Kind::kReserve;
    try {
      // The lambda captures this, so the pool must outlive its threads; Stop joins them, and the
      // destructor calls Stop.
      m_threads.emplace_back([this, kind]() {
        if (kind == Kind::kLong) LowerThisThreadsPriority(kLongJobNice);
        Work(kind);
      });
    } catch (const std::system_error &e) {
      sError = std::string("cannot start a worker thread: ") + e.what();
      // Sets m_bStopping so the threads already started return, then joins them.
      Stop();
      return false;
    }
  }
  return true;
}

bool WorkerPool::Post(const std::string &sSource, unsigned long long nTicket, bool bLong,
                      std::function<void()> &&job, const std::string &sShare,
                      const std::string &sGroup) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_sourceOf has one entry per waiting job, so its size is the overall queue length.
  if (m_bStopping || m_sourceOf.size() >= m_nMaxQueued) return false;
  if (!sShare.empty()) {
    const auto held = m_byShare.find(sShare);
    if (held != m_byShare.end() && held->second >= m_nMaxPerShare) return false;
  }
  // operator[] creates an empty queue; a refused post erases it again, so every queue in
  // m_bySource stays non-empty, which NextTurn's front() relies on.
  std::deque<Job> &queue = m_bySource[sSource];
  if (queue.size() >= m_nMaxPerSource) {
    if (queue.empty()) m_bySource.erase(sSource);
    return false;
  }
  // A source that starts waiting joins m_turns once, and its service is raised to the clock
  // (served 3, clock 10: 10).
  if (queue.empty()) {
    m_turns.push_back(sSource);
    long long &served = m_served[sSource];
    served = std::max(served, m_nClock[bLong ? 1 : 0]);
  }
  if (!sShare.empty()) ++m_byShare[sShare];
  // The kind is part of a group's key: short and long jobs are served apart.
  std::string sGroupKey = (sGroup.empty() ? sSource : sGroup) + (bLong ? "+" : "-");
  EnterGroup(sGroupKey, bLong);
  // The job is moved only after every check passed, so a refused one is left untouched.
  queue.push_back({nTicket, bLong, std::move(job), sShare, std::move(sGroupKey)});
  m_sourceOf.emplace(nTicket, sSource);
  (bLong ? m_postedLong : m_postedShort).notify_one();
  // The reserve is called only while every short thread is taken (it has
  // nothing to do otherwise, and waking it would cost each job a switch).
  if (m_bReserve && !bLong && m_nBusyShort >= m_nShortThreads &&
      m_groupRunning.count(queue.back().sGroup) == 0)
    m_reserveCall.notify_one();
  return true;
}

bool WorkerPool::Cancel(unsigned long long nTicket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto at = m_sourceOf.find(nTicket);
  if (at == m_sourceOf.end()) return false;
  const std::string sSource = at->second;
  m_sourceOf.erase(at);
  std::deque<Job> &queue = m_bySource[sSource];
  // m_sourceOf and the queues always agree, so the ticket's job is found.
  const auto job = std::find_if(queue.begin(), queue.end(),
                                [nTicket](const Job &j) { return j.nTicket == nTicket; });
  LeaveShare(job->sShare);
  LeaveGroup(job->sGroup);
  queue.erase(job);
  if (queue.empty()) {
    m_bySource.erase(sSource);
    // A source is in m_turns exactly while its queue is non-empty.
    m_turns.erase(std::find(m_turns.begin(), m_turns.end(), sSource));
  }
  return true;
}

size_t WorkerPool::Queued() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sourceOf.size();
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    m_bySource.clear();
    m_turns.clear();
    m_sourceOf.clear();
    m_byShare.clear();
    m_served.clear();
    m_groupJobs.clear();
    m_groupServed.clear();
    m_groupRunning.clear();
    m_postedShort.notify_all();
    m_postedLong.notify_all();
    m_reserveCall.notify_all();
  }
  // Joined outside the lock: a running thread needs m_mutex once its job ends.
  for (std::thread &t : m_threads) t.join();
  m_threads.clear();
}

void WorkerPool::LeaveShare(const std::string &sShare) {
  if (sShare.empty()) return;
  const auto held = m_byShare.find(sShare);
  if (held != m_byShare.end() && --held->second == 0) m_byShare.erase(held);
}

void WorkerPool::EnterGroup(const std::string &sGroup, bool bLong) {
  // Only a group's first waiting job catches its service up with the clock.
  if (m_groupJobs[sGroup]++ == 0) {
    long long &served = m_groupServed[sGroup];
    served = std::max(served, m_nGroupClock[bLong ? 1 : 0]);
  }
}

void WorkerPool::LeaveGroup(const std::string &sGroup) {
  const auto waiting = m_groupJobs.find(sGroup);
  if (waiting != m_groupJobs.end() && --waiting->second == 0) m_groupJobs.erase(waiting);
}

std::deque<std::string>::iterator WorkerPool::NextTurn(bool bLong, bool bIdleGroups) {
  auto best = m_turns.end();
  long long nBestGroup = 0, nBest = 0;
  for (auto it = m_turns.begin(); it != m_turns.end(); ++it) {
    // Every source in m_turns has a non-empty queue.
    const Job &next = m_bySource[*it].front();
    if (next.bLong != bLong || (bIdleGroups && m_groupRunning.count(next.sGroup) != 0)) continue;
    const long long nGroup = m_groupServed[next.sGroup];
    const long long n = m_served[*it];
    // Strictly less keeps the earliest of equals in m_turns, so ties go to the one waiting
    // longest.
    if (best == m_turns.end() || nGroup < nBestGroup || (nGroup == nBestGroup && n < nBest)) {
      best = it;
      nBestGroup = nGroup;
      nBest = n;
    }
  }
  return best;
}

void WorkerPool::Served(const std::string &sSource, const std::string &sGroup,
                        std::chrono::nanoseconds took) {
  // 250 µs is 2 quanta; 30 µs gives 0, raised to 1.
  const long long nQuanta = std::max<long long>(1, took / kServiceQuantum);
  m_served[sSource] += nQuanta;
  m_groupServed[sGroup] += nQuanta;
  // Prunes only once the maps far outgrow the waiting sources.
  if (m_served.size() + m_groupServed.size() <= 4 * m_turns.size() + 2048) return;
  // Service at or below both clocks would be raised to the clock anyway on return, so forgetting
  // it loses nothing.
  const long long nFloor = std::min(m_nClock[0], m_nClock[1]);
  for (auto it = m_served.begin(); it != m_served.end();) {
    if (it->second <= nFloor && m_bySource.count(it->first) == 0) it = m_served.erase(it);
    else ++it;
  }
  const long long nGroupFloor = std::min(m_nGroupClock[0], m_nGroupClock[1]);
  for (auto it = m_groupServed.begin(); it != m_groupServed.end();) {
    if (it->second <= nGroupFloor && m_groupJobs.count(it->first) == 0)
      it = m_groupServed.erase(it);
    else ++it;
  }
}

void WorkerPool::Work(Kind kind) {
  const bool bLong = kind == Kind::kLong;
  const bool bIdleGroups = kind == Kind::kReserve;
  std::condition_variable &posted =
      bLong ? m_postedLong : bIdleGroups ? m_reserveCall : m_postedShort;
  for (;;) {
    Job job;
    std::string sSource;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The reserve also waits until every short thread is taken.
      posted.wait(lock, [&]() {
        return m_bStopping || ((!bIdleGroups || m_nBusyShort >= m_nShortThreads) &&
                               NextTurn(bLong, bIdleGroups) != m_turns.end());
      });
      if (m_bStopping) return;
      // With the last short thread taken, what is left may be the reserve's.
      if (kind == Kind::kShort && ++m_nBusyShort == m_nShortThreads && m_bReserve)
        m_reserveCall.notify_one();
      // The source served least gives its oldest job, and goes to the back
      // of the line if it has more.
      const auto turn = NextTurn(bLong, bIdleGroups);
      // Moved out before erase invalidates the iterator.
      sSource = std::move(*turn);
      m_turns.erase(turn);
      long long &clock = m_nClock[bLong ? 1 : 0];
      // The clock follows the service of the source just served.
      clock = std::max(clock, m_served[sSource]);
      std::deque<Job> &queue = m_bySource[sSource];
      job = std::move(queue.front());
      long long &groupClock = m_nGroupClock[bLong ? 1 : 0];
      groupClock = std::max(groupClock, m_groupServed[job.sGroup]);
      m_sourceOf.erase(job.nTicket);
      LeaveShare(job.sShare);
      LeaveGroup(job.sGroup);
      // Counted running before unlocking, so the reserve skips this group meanwhile.
      ++m_groupRunning[job.sGroup];
      queue.pop_front();
      if (queue.empty()) m_bySource.erase(sSource);
      else m_turns.push_back(sSource);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Runs without the lock, so Post and Cancel go on during the job.
    job.run();
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string sGroup = std::move(job.sGroup);
    job = Job();  // what the job holds goes before the next one begins
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only short threads count toward m_nBusyShort, matching the increment above.
    if (kind == Kind::kShort) --m_nBusyShort;
    Served(sSource, sGroup, took);
    const auto running = m_groupRunning.find(sGroup);
    if (running != m_groupRunning.end() && --running->second == 0) {
      m_groupRunning.erase(running);
      // Its waiting jobs may go to the reserve now.
      if (m_bReserve && !bLong && m_nBusyShort >= m_nShortThreads &&
          m_groupJobs.count(sGroup) != 0)
        m_reserveCall.notify_one();
    }
  }
}

}  // namespace search_server
