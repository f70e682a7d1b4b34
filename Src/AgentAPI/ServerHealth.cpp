// Back-off and turns of server lists; see ServerHealth.h.
#include "ServerHealth.h"

#include <random>

#ifdef _WIN32
#include <process.h>
// NextTurn compares the current process id with the id of the process that drew the seed.
#define ORVIK_GETPID _getpid
#else
#include <unistd.h>
#define ORVIK_GETPID getpid
#endif

CServerHealth &CServerHealth::Instance() {
  // Never destroyed: calls on other threads may still run while the process
  // exits.
  static CServerHealth *pInstance = new CServerHealth;
  return *pInstance;
}

// The skip doubles per failure and stops at 30 s. For example, 1 failure gives shift 0 (1 s), 3
// give shift 2 (4 s), and 6 give shift 5 (32 s, cut to 30 s). Any count above 6 keeps the shift at
// 5, and counts below 1 give 1 s.
CServerHealth::Clock::duration CServerHealth::BackOff(int nFailures) {
  const int nShift = nFailures < 1 ? 0 : nFailures > 6 ? 5 : nFailures - 1;
  const auto t = std::chrono::seconds(1) * (1 << nShift);
  return t < std::chrono::seconds(30) ? Clock::duration(t) : Clock::duration(std::chrono::seconds(30));
}

// Only Plan calls this, and Plan holds m_mutex; it takes no lock of its own. It returns the list's
// counter and then adds one to it.
uint64_t CServerHealth::NextTurn(const std::string &sListKey) {
  const long nProcess = static_cast<long>(ORVIK_GETPID());
  if (nProcess != m_nSeedProcess) {  // first use, or a child after fork()
    m_nSeed = 0;
    m_turns.clear();
    m_nSeedProcess = nProcess;
  }
  auto it = m_turns.find(sListKey);
  if (it == m_turns.end()) {
    if (m_nSeed == 0) {
      // Processes started together begin their lists at different entries.
      std::random_device device;
      // The low bit is forced on so the seed is never 0, since 0 marks it as not drawn yet.
      m_nSeed = (static_cast<uint64_t>(device()) << 32 | device()) | 1;
    }
    // At the bound every list is dropped, and each later list draws a fresh start.
    if (m_turns.size() >= kMaxLists) m_turns.clear();
    // A linear congruential step gives each new list its own start, and the shift drops the low
    // bits of the result.
    m_nSeed = m_nSeed * 6364136223846793005ULL + 1442695040888963407ULL;
    it = m_turns.emplace(sListKey, m_nSeed >> 16).first;
  }
  return it->second++;
}

std::vector<size_t> CServerHealth::Plan(const std::string &sListKey,
                                        const std::vector<HostEntry> &entries,
                                        Clock::time_point now) {
  const size_t n = entries.size();
  std::vector<size_t> order;
  if (n == 0) return order;
  std::vector<char> bSkipped(n, 0);
  std::vector<size_t> usable;
  size_t nProbe = n;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < n; ++i) {
    auto it = m_failures.find(entries[i].Name());
    if (it == m_failures.end()) {
      usable.push_back(i);
      continue;
    }
    bSkipped[i] = 1;
    // Only the first due entry is claimed. Moving its tRetryAt forward by the back-off of its
    // current count is what makes concurrent plans skip it.
    if (nProbe == n && it->second.tRetryAt <= now) {
      nProbe = i;  // claimed: the others skip it until the probe is over
      it->second.tRetryAt = now + BackOff(it->second.nCount);
    }
  }
  const uint64_t nTurn = NextTurn(sListKey);
  // For example, take three entries, with entry 1 backed off and not due, usable {0, 2} and turn
  // 7. The start is usable[7 % 2] = 2, and the passes below give {2, 0, 1}.
  const size_t nStart = nProbe != n       ? nProbe
                        : !usable.empty() ? usable[nTurn % usable.size()]
                                          : static_cast<size_t>(nTurn % n);
  order.reserve(n);
  order.push_back(nStart);
  // Pass 0 adds the entries without a failure record, and pass 1 adds those with one. k starts at
  // 1 so nStart is not added twice.
  for (char bGroup : {0, 1})
    for (size_t k = 1; k < n; ++k) {
      const size_t i = (nStart + k) % n;
      if (bSkipped[i] == bGroup) order.push_back(i);
    }
  return order;
}

void CServerHealth::Succeeded(const std::string &sName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures.erase(sName);
}

void CServerHealth::Failed(const std::string &sName, Clock::time_point now,
                           Clock::time_point tStarted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_failures.find(sName);
  if (it == m_failures.end()) {
    // When the table is full, expired records are dropped first. If it is still full, this failure
    // goes unrecorded.
    if (m_failures.size() >= kMaxRecords) {
      for (auto old = m_failures.begin(); old != m_failures.end();)
        old = old->second.tRetryAt <= now ? m_failures.erase(old) : std::next(old);
      if (m_failures.size() >= kMaxRecords) return;
    }
    it = m_failures.emplace(sName, Failures()).first;
  }
  Failures &f = it->second;
  // The default tStarted is the clock's maximum, which is never at or before tFailedAt, so those
  // failures always count.
  if (f.nCount > 0 && tStarted <= f.tFailedAt) return;  // the same episode
  if (f.nCount < 16) ++f.nCount;
  f.tRetryAt = now + BackOff(f.nCount);
  f.tFailedAt = now;
}

bool CServerHealth::IsBackedOff(const std::string &sName, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_failures.find(sName);
  return it != m_failures.end() && it->second.tRetryAt > now;
}

void CServerHealth::Forget() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures.clear();
  m_turns.clear();
}
