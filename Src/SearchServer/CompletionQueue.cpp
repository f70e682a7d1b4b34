/*
 * Passes completions from other threads to the event loop through a mutex-guarded deque, and
 * signals them with a nonblocking eventfd whose counter the loop watches.
 */
#include "CompletionQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace search_server {

CompletionQueue::~CompletionQueue() {
  if (m_fd >= 0) close(m_fd);
}

bool CompletionQueue::Open(std::string &sError) {
  // Nonblocking, so Take's drain stops when the counter is empty instead of blocking.
  m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fd < 0) {
    sError = std::string("eventfd: ") + strerror(errno);
    return false;
  }
  return true;
}

void CompletionQueue::Post(Completion done) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done.push_back(std::move(done));
  }
  // The item is queued before the signal, so a woken loop finds it.
  Wake();
}

void CompletionQueue::Wake() {
  if (m_fd < 0) return;
  const uint64_t one = 1;
  const ssize_t r = write(m_fd, &one, sizeof one);
  (void)r;  // a full counter already wakes the loop
}

std::deque<Completion> CompletionQueue::Take() {
  uint64_t count;
  // The counter is drained before the swap: anything posted after the drain either lands in this
  // swap or raises the counter again, so no wake-up is lost.
  while (read(m_fd, &count, sizeof count) > 0) {
  }
  std::deque<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  done.swap(m_done);
  return done;
}

}  // namespace search_server
