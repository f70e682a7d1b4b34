// A fixed set of threads running queued jobs in order of arrival.
#ifndef ORVIK_SEARCHSERVER_WORKERPOOL_H
#define ORVIK_SEARCHSERVER_WORKERPOOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace search_server {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Starts n threads. False with sError when a thread cannot be started (the
  // ones already started are stopped again).
  bool Start(size_t n, std::string &sError);

  // Queues a job. Thread-safe. Ignored once Stop() has begun.
  void Post(std::function<void()> job);

  // Drops the jobs not yet begun, waits for the running ones and joins the
  // threads. Idempotent. REQUIRES: not called from a job.
  void Stop();

 private:
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_jobs;
  bool m_bStopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_WORKERPOOL_H
