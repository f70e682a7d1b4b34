/*
 * Write, on any thread, sorts each line by kind, counts it against that kind's one-second window
 * and queues it under m_mutex within a byte bound. Run, on the writer thread, takes the whole
 * queue as a batch and writes it with the lock released, adding summaries and the dropped-lines
 * notice. Flush and the destructor wait for Run, which signals m_written each time it finds the
 * queue empty.
 */
#include "ServerLog.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace search_server {

namespace {

const char kPrefix[] = "search_server: ";
const std::chrono::seconds kWindow(1);

// Writes all of s, resuming after signals; gives up on an error (a closed
// pipe, say): the log has nowhere else to go.
void WriteAll(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t r = write(fd, s.data() + done, s.size() - done);
    if (r > 0) done += static_cast<size_t>(r);
    else if (r < 0 && errno == EINTR) continue;
    else return;
  }
}

}  // namespace

ServerLog &ServerLog::Instance() {
  static ServerLog *log = new ServerLog(2, 1u << 20, 10);
  return *log;
}

ServerLog::ServerLog(int fd, size_t nMaxBytes, size_t nBurst)
    : m_fd(fd), m_nMaxBytes(nMaxBytes), m_nBurst(nBurst) {
  m_writer = std::thread([this]() { Run(); });
}

ServerLog::~ServerLog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  m_writer.join();
}

void ServerLog::Queue(std::string sText) {
  // m_nBytes counts only lines still queued; Run resets it when it takes a batch, so a batch being
  // written no longer uses up room.
  if (m_nBytes + sText.size() > m_nMaxBytes) {
    ++m_nDropped;
    return;
  }
  m_nBytes += sText.size();
  m_lines.push_back(std::move(sText));
  m_wake.notify_one();
}

void ServerLog::Write(const std::string &sLine) {
  const Clock::time_point now = Clock::now();
  // With no ':' in the line, find gives npos and the whole line becomes its kind.
  std::string sKind = sLine.substr(0, sLine.find(':'));
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_kinds.find(sKind);
  if (it == m_kinds.end()) {
    it = m_kinds.emplace(std::move(sKind), Kind()).first;
    it->second.windowStart = now;
  } else if (now - it->second.windowStart >= kWindow) {
    SummariseKind(it->first, it->second);
    it->second.windowStart = now;
    it->second.nInWindow = 0;
  }
  // With nBurst 10, the eleventh line of a kind within one window is counted and not queued.
  if (++it->second.nInWindow > m_nBurst) {
    ++it->second.nSuppressed;
    return;
  }
  Queue(kPrefix + sLine + "\n");
}

void ServerLog::SummariseKind(const std::string &sKind, Kind &kind) {
  if (kind.nSuppressed > 0)
    Queue(kPrefix + sKind + ": " + std::to_string(kind.nSuppressed) +
          " more like this in the last second\n");
  kind.nSuppressed = 0;
}

void ServerLog::Summarise(Clock::time_point now, bool bAll) {
  for (auto it = m_kinds.begin(); it != m_kinds.end();) {
    const bool bOver = now - it->second.windowStart >= kWindow;
    if (bOver || bAll) SummariseKind(it->first, it->second);
    // A kind whose second is over starts afresh with its next line.
    if (bOver) it = m_kinds.erase(it);
    else ++it;
  }
}

bool ServerLog::Flush(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  Summarise(Clock::now(), true);
  // m_nDropped must also be zero, because Run turns it into a line that still has to be written.
  return m_written.wait_for(lock, wait, [this]() {
    return m_lines.empty() && !m_bWriting && m_nDropped == 0;
  });
}

void ServerLog::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // The one-second time-out lets summaries of quiet kinds go out even when no new line arrives.
    m_wake.wait_for(lock, kWindow, [this]() { return m_bStop || !m_lines.empty(); });
    Summarise(Clock::now(), m_bStop);
    // The dropped notice is added only to an empty queue, so it comes after the backlog that
    // crowded out the lost lines.
    if (m_lines.empty() && m_nDropped > 0) {
      m_lines.push_back(kPrefix + std::to_string(m_nDropped) +
                        " log lines dropped (standard error is not keeping up)\n");
      m_nDropped = 0;
    }
    if (m_lines.empty()) {
      m_written.notify_all();
      // When stopping, Run returns only once nothing is queued, so the destructor's join waits
      // until every queued line is written.
      if (m_bStop) return;
      continue;
    }
    std::vector<std::string> batch(std::make_move_iterator(m_lines.begin()),
                                   std::make_move_iterator(m_lines.end()));
    m_lines.clear();
    m_nBytes = 0;
    m_bWriting = true;
    lock.unlock();
    std::string out;
    for (const std::string &s : batch) out += s;
    WriteAll(m_fd, out);
    lock.lock();
    m_bWriting = false;
  }
}

}  // namespace search_server
