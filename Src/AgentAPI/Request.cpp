// The request engine; see Request.h.
#include "Request.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <thread>

#include "OrvikAgentAPI.h"
#include "ReplyMemory.h"
#include "ServerHealth.h"
#include "RequestFrame.h"
#include "RequestText.h"
#include "scompat.h"

namespace {

std::string LimitWords(const char *sWhat, int nMs) {
  return std::string(sWhat) + " of " + std::to_string(nMs) + " ms";
}

// The smaller of two poll() time-outs (-1: none).
int Sooner(int a, int b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

// Failures that tell about the server rather than about this process or the
// call's own deadline: they put the entry on back-off.
bool IsServersFault(int nCode, const CDeadline &deadline) {
  switch (nCode) {
    case ORVIK_E_RESOLVE:
    case ORVIK_E_CONNECT:
    case ORVIK_E_SEND:
    case ORVIK_E_RECEIVE:
    case ORVIK_E_TLS:
      return true;
    case ORVIK_E_TIMEOUT:  // a budget of the entry, not the call's deadline
      return !deadline.Passed();
    default:
      return false;
  }
}

// Failures after which another entry may be tried: the server could not be
// reached or its connection failed. Not: this process has no socket or
// memory, a reply came but was damaged, the caller cancelled. A TLS failure
// of one entry moves on to the next, over TLS as well.
bool AnotherEntryMayHelp(int nCode) {
  return nCode == ORVIK_E_RESOLVE || nCode == ORVIK_E_CONNECT || nCode == ORVIK_E_SEND ||
         nCode == ORVIK_E_RECEIVE || nCode == ORVIK_E_TIMEOUT || nCode == ORVIK_E_TLS;
}

void SetPort(ResolvedAddress *pAddress, int nPort) {
  const uint16_t nNet = htons(static_cast<uint16_t>(nPort & 0xFFFF));
  if (pAddress->addr.ss_family == AF_INET6)
    reinterpret_cast<struct sockaddr_in6 *>(&pAddress->addr)->sin6_port = nNet;
  else
    reinterpret_cast<struct sockaddr_in *>(&pAddress->addr)->sin_port = nNet;
}

}  // namespace

CRequest::CRequest() = default;

CRequest::~CRequest() {
  if (m_pReply != nullptr) FreeReplyMemory(m_pReply);
  m_exchange.Close();
  if (m_bSocketsStarted) WSACleanup();
}

int CRequest::Begin(const RequestParams &params) {
  m_bOriginal = params.bOriginal;
  m_nTimeoutMs = params.nTimeoutMs;
  m_nConnectMs = params.nConnectMs;
  m_nAttemptMs = params.nAttemptMs;
  std::string sWhy;
  if (m_bOriginal) {
    HostEntry entry;
    entry.sHost = params.sHosts;
    entry.nPort = params.nPort & 0xFFFF;
    m_entries.push_back(entry);
  } else if (!ParseHostList(params.sHosts, params.nPort, &m_entries, &sWhy)) {
    m_sError = "query refused: host list: " + sWhy;
    return m_nStatus = ORVIK_E_ARGUMENT;
  }
  if (!MakeRequestFrame(params.nStart, params.nPageCount, params.sText, &m_sFrame)) {
    m_sError = "query refused: text longer than a frame can carry";
    return m_nStatus = ORVIK_E_ARGUMENT;
  }
  m_bCommand = IsCommandText(params.sText, strlen(params.sText));
  if (params.pTls != nullptr && params.pTls->bOn) m_pTls.reset(new TlsSettings(*params.pTls));
  m_bAlone = m_entries.size() == 1;
  // A lone server is tried once, with no record kept.
  if (m_bAlone)
    m_order.assign(1, 0);
  else
    m_order = CServerHealth::Instance().Plan(
        std::string(params.sHosts) + "\n" + std::to_string(params.nPort), m_entries);
  if (InitSockets() != 0) {
    m_sError = "query refused: the socket library could not start";
    return m_nStatus = ORVIK_E_SOCKET;
  }
  m_bSocketsStarted = true;
  m_deadline = CDeadline::After(m_nTimeoutMs);
  m_stage = Stage::kNextEntry;
  m_nStatus = kRequestPending;
  Step();
  return ORVIK_OK;
}

int CRequest::Step() {
  if (m_nStatus != kRequestPending) return m_nStatus;
  try {
    return Advance();
  } catch (...) {  // no memory for a failure's words
    m_exchange.Close();
    m_sError.clear();
    m_sError = "out of memory";
    return End(ORVIK_E_NOMEM);
  }
}

int CRequest::Advance() {
  int rc = kRequestPending;
  for (;;) {
    switch (m_stage) {
      case Stage::kNextEntry:
        rc = NextEntry();
        break;
      case Stage::kResolving:
        rc = Resolved();
        break;
      case Stage::kExchanging:
        rc = Exchanged();
        break;
      case Stage::kDone:
        return m_nStatus;
    }
    // A failed attempt leaves the next entry to start; an outcome, kDone.
    if (rc == kRequestPending && m_stage != Stage::kNextEntry) return kRequestPending;
  }
}

std::string CRequest::EntryName() const {
  const HostEntry &entry = m_entries[m_order[m_nAt]];
  if (m_bOriginal) return entry.sHost + ":" + std::to_string(entry.nPort);
  return entry.Name();
}

// Starts the attempt at the next entry of the plan, with its limits.
int CRequest::NextEntry() {
  if (m_nAt >= m_order.size()) return End(m_nLastCode);
  if (m_nAt > 0 && m_deadline.Passed()) {
    m_sError += "; " + LimitWords("deadline", m_nTimeoutMs) + " passed before " + EntryName() +
                " was tried";
    return End(m_nLastCode);
  }
  m_failure = QueryFailure();
  m_tAttemptStart = Clock::now();
  const bool bOthersLeft = m_nAt + 1 < m_order.size();
  m_replyBy = m_deadline;
  m_sReplyLimit = LimitWords("deadline", m_nTimeoutMs);
  int nAttemptMs = m_nAttemptMs;
  if (nAttemptMs == 0 && m_deadline.IsSet()) nAttemptMs = (m_deadline.PollTimeout() + 1) / 2;
  if (bOthersLeft && nAttemptMs > 0) {
    const CDeadline budget = CDeadline::After(nAttemptMs);
    if (budget.EndsBefore(m_replyBy)) {
      m_replyBy = budget;
      m_sReplyLimit = LimitWords("attempt budget", nAttemptMs);
    }
  }
  m_connectBy = m_replyBy;
  m_sConnectLimit = m_sReplyLimit;
  const int nConnectMs = m_nConnectMs != 0 ? m_nConnectMs : m_bAlone ? 0 : kDefaultConnectBudgetMs;
  if (nConnectMs > 0) {
    const CDeadline budget = CDeadline::After(nConnectMs);
    if (budget.EndsBefore(m_connectBy)) {
      m_connectBy = budget;
      m_sConnectLimit = LimitWords("connect budget", nConnectMs);
    }
  }
  m_resolver.Start(m_entries[m_order[m_nAt]].sHost, m_bOriginal ? AF_INET : AF_UNSPEC);
  m_stage = Stage::kResolving;
  return Resolved();
}

// The look-up is bounded by the attempt's whole limit.
int CRequest::Resolved() {
  if (!m_resolver.Done()) {
    m_resolver.Step();
    if (!m_resolver.Done()) {
      if (!m_replyBy.Passed()) return kRequestPending;
      SetFailure(&m_failure, ORVIK_E_TIMEOUT, "resolve",
                 m_sReplyLimit + " passed while looking up the name");
      return AttemptFailed(ORVIK_E_TIMEOUT);
    }
  }
  if (m_resolver.Status() != ORVIK_OK) {
    SetFailure(&m_failure, m_resolver.Status(), "resolve", m_resolver.Reason(),
               m_resolver.SystemCode());
    return AttemptFailed(m_resolver.Status());
  }
  m_nAddress = 0;
  return StartConnect();
}

// Connects to the attempt's next address; each address of the name is tried
// in turn (the server may listen on only one of them) until one accepts.
int CRequest::StartConnect() {
  if (m_connectBy.Passed()) {
    SetFailure(&m_failure, ORVIK_E_TIMEOUT, "connect", m_sConnectLimit + " passed before connecting");
    return AttemptFailed(ORVIK_E_TIMEOUT);
  }
  ResolvedAddress address = m_resolver.Addresses()[m_nAddress];
  const HostEntry &entry = m_entries[m_order[m_nAt]];
  SetPort(&address, entry.nPort);
  m_exchange.UseTls(m_pTls.get(), entry.sHost, entry.Name());
  const int rc = m_exchange.Start(address, &m_sFrame, &m_failure);
  if (rc == kExchangePending) {
    m_stage = Stage::kExchanging;
    return Exchanged();
  }
  if (rc == ORVIK_E_CONNECT && ++m_nAddress < m_resolver.Addresses().size())
    return StartConnect();
  return AttemptFailed(rc);
}

// The limit that bounds the exchange once connected: the attempt's, but the
// call's deadline alone for a command already sent (it never moves on, so
// cutting it short would buy nothing).
const CDeadline &CRequest::ReplyLimit(std::string *pWords) const {
  if (m_bCommand && m_exchange.RequestSent()) {
    *pWords = LimitWords("deadline", m_nTimeoutMs);
    return m_deadline;
  }
  *pWords = m_sReplyLimit;
  return m_replyBy;
}

bool CRequest::CurrentLimitPassed(std::string *pLimit) const {
  if (m_exchange.GetPhase() <= CExchange::Phase::kHandshake) {
    *pLimit = m_sConnectLimit;
    return m_connectBy.Passed();
  }
  return ReplyLimit(pLimit).Passed();
}

int CRequest::Exchanged() {
  int rc = m_exchange.Step(&m_failure);
  if (rc == kExchangePending) {
    std::string sLimit;
    if (!CurrentLimitPassed(&sLimit)) return kRequestPending;
    rc = m_exchange.FailTimedOut(sLimit, &m_failure);
  }
  if (rc == ORVIK_OK) {
    m_exchange.TakeReply(&m_pReply, &m_nReply);
    if (!m_bAlone) CServerHealth::Instance().Succeeded(m_entries[m_order[m_nAt]].Name());
    return End(ORVIK_OK);
  }
  if (rc == ORVIK_E_CONNECT && ++m_nAddress < m_resolver.Addresses().size())
    return StartConnect();
  return AttemptFailed(rc);
}

// Records the attempt's failure and decides whether the next entry is tried.
int CRequest::AttemptFailed(int nCode) {
  m_exchange.Close();
  m_nLastCode = nCode;
  if (!m_sError.empty()) m_sError += "; ";
  m_sError += "query to " + EntryName() + " failed at " + m_failure.sStep + ": " +
              m_failure.sReason;
  if (!m_bAlone && IsServersFault(nCode, m_deadline))
    CServerHealth::Instance().Failed(m_entries[m_order[m_nAt]].Name(), Clock::now(),
                                     m_tAttemptStart);
  if (!AnotherEntryMayHelp(nCode)) return End(nCode);
  if (m_failure.bRequestSent && m_bCommand) {
    // The server may have acted on it: a command goes nowhere else.
    if (m_nAt + 1 < m_order.size())
      m_sError += "; a maintenance command is not sent to another server";
    return End(nCode);
  }
  ++m_nAt;
  m_stage = Stage::kNextEntry;
  return kRequestPending;
}

int CRequest::End(int nStatus) {
  m_stage = Stage::kDone;
  m_nStatus = nStatus;
  m_exchange.Close();
  return nStatus;
}

SOCKET CRequest::WaitSocket() const {
  if (m_stage == Stage::kResolving) return m_resolver.WaitSocket();
  if (m_stage == Stage::kExchanging) return m_exchange.Socket();
  return INVALID_SOCKET;
}

short CRequest::WaitEvents() const {
  return m_stage == Stage::kExchanging ? m_exchange.Events() : POLLIN;
}

int CRequest::TimeoutMs() const {
  if (m_nStatus != kRequestPending) return 0;
  if (m_stage == Stage::kResolving)
    return Sooner(m_resolver.TimeoutMs(), m_replyBy.PollTimeout());
  if (m_stage != Stage::kExchanging) return 0;
  if (m_exchange.GetPhase() <= CExchange::Phase::kHandshake) return m_connectBy.PollTimeout();
  std::string sWords;
  return ReplyLimit(&sWords).PollTimeout();
}

void CRequest::Cancel() {
  if (m_nStatus != kRequestPending) return;
  if (m_stage == Stage::kExchanging) {
    m_exchange.FailCancelled(&m_failure);
  } else {
    SetFailure(&m_failure, ORVIK_E_CANCELLED,
               m_stage == Stage::kResolving ? "resolve" : "connect", "cancelled by the caller");
  }
  try {
    if (!m_sError.empty()) m_sError += "; ";
    if (m_nAt < m_order.size())
      m_sError += "query to " + EntryName() + " failed at " + m_failure.sStep + ": " +
                  m_failure.sReason;
    else
      m_sError += "cancelled by the caller";
  } catch (...) {
  }
  m_nLastCode = ORVIK_E_CANCELLED;
  End(ORVIK_E_CANCELLED);
}

void CRequest::Abort(int nCode, const char *sCall, int nErr) {
  if (m_nStatus != kRequestPending) return;
  m_exchange.Close();
  SetFailure(&m_failure, nCode, "wait", std::string(sCall) + ": " + strerror(nErr), nErr);
  try {
    if (!m_sError.empty()) m_sError += "; ";
    m_sError += "query to " + EntryName() + " failed at wait: " + m_failure.sReason;
  } catch (...) {
  }
  m_nLastCode = nCode;
  End(nCode);
}

void CRequest::TakeReply(char **ppText, size_t *pnText) {
  *ppText = m_pReply;
  *pnText = m_nReply;
  m_pReply = nullptr;
  m_nReply = 0;
}

int RunRequest(CRequest &request, SOCKET hCancel) {
  int rc;
  while ((rc = request.Step()) == kRequestPending) {
    const SOCKET s = request.WaitSocket();
    const int nTimeoutMs = request.TimeoutMs();
    int nReady;
    if (s != INVALID_SOCKET) {
      nReady = PollSocket(s, request.WaitEvents(), nTimeoutMs, hCancel);
    } else if (hCancel != INVALID_SOCKET) {
      nReady = PollSocket(hCancel, POLLIN, nTimeoutMs);
      if (nReady > 0) {
        nReady = -1;
        SetSocketErrno(ECANCELED);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(nTimeoutMs < 0 ? 10 : nTimeoutMs));
      nReady = 0;
    }
    if (nReady >= 0) continue;
    const int nErr = SocketErrno();
    if (nErr == ECANCELED)
      request.Cancel();
    else if (nErr != EINTR)
      request.Abort(ORVIK_E_SOCKET, "poll", nErr);
  }
  return rc;
}
