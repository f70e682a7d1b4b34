#include "WorkerPool.h"

#include <system_error>

namespace search_server {

bool WorkerPool::Start(size_t n, std::string &sError) {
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

void WorkerPool::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStopping) return;
  m_jobs.push_back(std::move(job));
  m_posted.notify_one();
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    m_jobs.clear();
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
      m_posted.wait(lock, [this]() { return m_bStopping || !m_jobs.empty(); });
      if (m_bStopping) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
  }
}

}  // namespace search_server
