#include "WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace search_server {

bool WorkerPool::Start(size_t n, size_t nMaxQueued, size_t nMaxPerSource,
                       std::string &sError) {
  m_nMaxQueued = nMaxQueued;
  m_nMaxPerSource = nMaxPerSource;
  for (size_t i = 0; i < n; ++i) {
    try {
      m_threads.emplace_back([this]() { Work(); });
    } catch (const std::system_error &e) {
      sError = std::string("cannot start a worker thread: ") + e.what();
      Stop();
      return false;
    }
  }
  return true;
}

bool WorkerPool::Post(const std::string &sSource, unsigned long long nTicket,
                      std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStopping || m_sourceOf.size() >= m_nMaxQueued) return false;
  std::deque<Job> &queue = m_bySource[sSource];
  if (queue.size() >= m_nMaxPerSource) return false;
  if (queue.empty()) m_turns.push_back(sSource);
  queue.push_back({nTicket, std::move(job)});
  m_sourceOf.emplace(nTicket, sSource);
  m_posted.notify_one();
  return true;
}

bool WorkerPool::Cancel(unsigned long long nTicket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto at = m_sourceOf.find(nTicket);
  if (at == m_sourceOf.end()) return false;
  const std::string sSource = at->second;
  m_sourceOf.erase(at);
  std::deque<Job> &queue = m_bySource[sSource];
  queue.erase(std::find_if(queue.begin(), queue.end(),
                           [nTicket](const Job &j) { return j.nTicket == nTicket; }));
  if (queue.empty()) {
    m_bySource.erase(sSource);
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
    m_posted.notify_all();
  }
  for (std::thread &t : m_threads) t.join();
  m_threads.clear();
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_posted.wait(lock, [this]() { return m_bStopping || !m_turns.empty(); });
      if (m_bStopping) return;
      // The source whose turn it is gives its oldest job and goes to the
      // back of the line if it has more.
      const std::string sSource = std::move(m_turns.front());
      m_turns.pop_front();
      std::deque<Job> &queue = m_bySource[sSource];
      job = std::move(queue.front().run);
      m_sourceOf.erase(queue.front().nTicket);
      queue.pop_front();
      if (queue.empty()) m_bySource.erase(sSource);
      else m_turns.push_back(sSource);
    }
    job();
  }
}

}  // namespace search_server
