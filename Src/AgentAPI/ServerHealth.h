// What the process has learnt about the servers of its lists: which failed
// lately (skipped for a back-off), and where each list's next call starts.
// Internal to the library.
//
// Back-off: a server that fails is skipped for 1 s, then 2, 4, 8, 16 and at
// most 30 s while it keeps failing; a success forgets its failures. Attempts
// that were under way together when it failed are one failure episode: only
// an attempt that started after the last recorded failure counts again, so
// many threads failing at once on a frozen server count once. When its
// back-off has passed, one call tries it first (a probe) while the others
// keep skipping it for another back-off; the probe's outcome decides.
//
// Spreading: each list (its text and default port) has a turn counter,
// starting at a random value in each process; a call starts at the entry the
// counter picks among the entries that are not backed off, so N healthy
// entries each get 1/N of the calls, and a dead entry's share goes evenly to
// the others, not to its neighbour. A child made by fork() draws its own
// start, so that children do not all begin at the same entry.
//
// Thread-safe: one mutex guards everything, held only while a plan is made
// or an outcome recorded, never during network waits.
#ifndef ORVIK_AGENTAPI_SERVERHEALTH_H
#define ORVIK_AGENTAPI_SERVERHEALTH_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostList.h"

class CServerHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's one instance, shared by every thread; never destroyed.
  static CServerHealth &Instance();

  // The skip time after nFailures failures in a row (nFailures >= 1).
  static Clock::duration BackOff(int nFailures);

  // The order in which a call tries entries: indices into entries, each
  // once. First a probe (an entry whose back-off has passed, claimed by this
  // call) or else the entry the list's turn picks among those not backed off;
  // then the other entries not backed off, then the backed-off ones, each
  // group in list order going round from the first.
  std::vector<size_t> Plan(const std::string &sListKey, const std::vector<HostEntry> &entries,
                           Clock::time_point now = Clock::now());

  // Outcome of a try of the entry named sName (HostEntry::Name()). A failed
  // try that started (tStarted) no later than the entry's latest recorded
  // failure belongs to that failure's episode and changes nothing; without
  // tStarted, a failure always counts.
  void Succeeded(const std::string &sName);
  void Failed(const std::string &sName, Clock::time_point now = Clock::now(),
              Clock::time_point tStarted = Clock::time_point::max());

  // Whether sName is being skipped at now (for tests and the benchmark).
  bool IsBackedOff(const std::string &sName, Clock::time_point now = Clock::now());

  // Forgets every failure and turn.
  void Forget();

 private:
  struct Failures {
    int nCount = 0;
    Clock::time_point tRetryAt;
    Clock::time_point tFailedAt;  // when the latest failure was recorded
  };
  // Bounds on the tables, so a process that names servers without end
  // keeps a bounded record of them.
  static constexpr size_t kMaxRecords = 4096;
  static constexpr size_t kMaxLists = 1024;

  uint64_t NextTurn(const std::string &sListKey);

  std::mutex m_mutex;
  std::unordered_map<std::string, Failures> m_failures;  // by entry name
  std::unordered_map<std::string, uint64_t> m_turns;     // by list key
  uint64_t m_nSeed = 0;                                   // 0: not drawn yet
  long m_nSeedProcess = 0;  // the process that drew it
};

#endif  // ORVIK_AGENTAPI_SERVERHEALTH_H
