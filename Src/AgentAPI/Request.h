// The request engine: one request (a text for a server or a list of them)
// carried through look-up, connecting, sending, receiving and decoding, and
// through failover from entry to entry, without ever blocking. Every call of
// the library runs on it: the blocking calls drive it with a poll loop, the
// non-blocking interface (orvik_request_* in OrvikAgentAPI.h) hands the
// waits to the caller's loop. Internal to the library.
//
// The rules of a list (budgets, moving on, back-off, spreading, a command
// never sent twice) are the ones OrvikAgentAPI.h states for orvik_query.
//
// Not thread-safe: a request belongs to one thread at a time.
#ifndef ORVIK_AGENTAPI_REQUEST_H
#define ORVIK_AGENTAPI_REQUEST_H

#include <stddef.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Deadline.h"
#include "Exchange.h"
#include "HostList.h"
#include "Resolver.h"
#include "TlsClient.h"

// Step's result while the request waits (ORVIK_PENDING).
constexpr int kRequestPending = 1;

// Default connect budget of each entry of a list (capped by what is left of
// the deadline).
constexpr int kDefaultConnectBudgetMs = 1000;

struct RequestParams {
  const char *sHosts = "";  // REQUIRES: not null
  int nPort = 0;            // 0..65535 (the original calls: any, low 16 bits)
  const char *sText = "";   // REQUIRES: not null
  int nStart = 0;
  int nPageCount = 0;
  int nTimeoutMs = 0;   // the whole request; 0: none
  int nConnectMs = 0;   // 0: the default (lists only)
  int nAttemptMs = 0;   // 0: half of what is left of the deadline (with one)
  // TLS for every entry (copied by Begin); null: plain.
  const struct TlsSettings *pTls = nullptr;
  // The original calls' form: sHosts is one IPv4 host taken whole (no list),
  // no budget, no back-off record.
  bool bOriginal = false;
};

class CRequest {
 public:
  CRequest();
  ~CRequest();
  CRequest(const CRequest &) = delete;
  CRequest &operator=(const CRequest &) = delete;

  // Takes the request and starts it (without blocking). ORVIK_OK, or
  // ORVIK_E_ARGUMENT / ORVIK_E_NOMEM with Error() saying why; nothing is
  // then sent.
  int Begin(const RequestParams &params);

  // Moves on as far as it can without blocking: kRequestPending, or the
  // outcome (ORVIK_OK or an ORVIK_E_* code), also on every later call.
  int Step();

  // While pending: the descriptor to wait on (INVALID_SOCKET: only the
  // time), for POLLIN or POLLOUT, and the milliseconds until Step must run
  // even if the descriptor is not ready (-1: no limit).
  SOCKET WaitSocket() const;
  short WaitEvents() const;
  int TimeoutMs() const;

  // Ends the request now (ORVIK_E_CANCELLED), closing its connection; no
  // effect once it has ended.
  void Cancel();

  // Ends the request now with nCode: the wait itself failed (sCall names the
  // call, nErr its errno). No effect once it has ended.
  void Abort(int nCode, const char *sCall, int nErr);

  int Status() const { return m_nStatus; }
  // The failure in words: each entry tried and why it failed, in order.
  const std::string &Error() const { return m_sError; }
  // The last attempt's failure (the original calls report its code).
  const QueryFailure &LastFailure() const { return m_failure; }

  // After ORVIK_OK: the reply (AllocReplyMemory, a NUL after it), now the
  // caller's. Nothing when taken already.
  void TakeReply(char **ppText, size_t *pnText);

 private:
  enum class Stage { kNextEntry, kResolving, kExchanging, kDone };
  using Clock = std::chrono::steady_clock;

  int Advance();
  int NextEntry();
  int Resolved();
  int StartConnect();
  int Exchanged();
  int AttemptFailed(int nCode);
  int End(int nStatus);
  bool CurrentLimitPassed(std::string *pLimit) const;
  const CDeadline &ReplyLimit(std::string *pWords) const;
  std::string EntryName() const;

  // The request.
  std::vector<HostEntry> m_entries;
  std::vector<size_t> m_order;
  std::string m_sFrame;
  bool m_bCommand = false;
  bool m_bOriginal = false;
  bool m_bAlone = true;
  int m_nTimeoutMs = 0;
  int m_nConnectMs = 0;
  int m_nAttemptMs = 0;
  CDeadline m_deadline;
  bool m_bSocketsStarted = false;
  std::unique_ptr<TlsSettings> m_pTls;

  // The attempt under way.
  Stage m_stage = Stage::kDone;
  size_t m_nAt = 0;  // index into m_order
  Clock::time_point m_tAttemptStart;
  CDeadline m_connectBy, m_replyBy;
  std::string m_sConnectLimit, m_sReplyLimit;
  CResolver m_resolver;
  size_t m_nAddress = 0;
  CExchange m_exchange;
  QueryFailure m_failure;

  // The outcome.
  int m_nStatus = kRequestPending;
  int m_nLastCode = 0;
  std::string m_sError;
  char *m_pReply = nullptr;
  size_t m_nReply = 0;
};

#endif  // ORVIK_AGENTAPI_REQUEST_H

// Drives request to its outcome on the calling thread, waiting with poll()
// (select() on Windows); hCancel (INVALID_SOCKET: none) readable, or closed
// at its other end, cancels it. Signals that interrupt a wait are resumed.
// Returns the outcome.
int RunRequest(CRequest &request, SOCKET hCancel);
