// Failover over a server list; see QueryFailover.h.
#include "QueryFailover.h"

#include <string.h>

#include <vector>

#include "HostList.h"
#include "OrvikAgentAPI.h"
#include "QueryCore.h"
#include "ServerHealth.h"

namespace {

const char kCommandPrefix[] = "[CMD]";

std::string BudgetWords(const char *sWhat, int nMs) {
  return std::string(sWhat) + " of " + std::to_string(nMs) + " ms";
}

// The limits of one attempt that starts now. bAlone: the list has one entry;
// bOthersLeft: entries remain to be tried after this one.
AttemptLimits LimitsOfAttempt(const CDeadline &deadline, int nTimeoutMs,
                              const FailoverBudgets &budgets, bool bAlone, bool bOthersLeft) {
  AttemptLimits limits;
  limits.replyBy = deadline;
  limits.sReplyLimit = BudgetWords("deadline", nTimeoutMs);
  int nAttemptMs = budgets.nAttemptMs;
  if (nAttemptMs == 0 && deadline.IsSet()) nAttemptMs = (deadline.PollTimeout() + 1) / 2;
  if (bOthersLeft && nAttemptMs > 0) {
    const CDeadline budget = CDeadline::After(nAttemptMs);
    if (budget.EndsBefore(limits.replyBy)) {
      limits.replyBy = budget;
      limits.sReplyLimit = BudgetWords("attempt budget", nAttemptMs);
    }
  }
  limits.connectBy = limits.replyBy;
  limits.sConnectLimit = limits.sReplyLimit;
  const int nConnectMs =
      budgets.nConnectMs != 0 ? budgets.nConnectMs : bAlone ? 0 : kDefaultConnectBudgetMs;
  if (nConnectMs > 0) {
    const CDeadline budget = CDeadline::After(nConnectMs);
    if (budget.EndsBefore(limits.connectBy)) {
      limits.connectBy = budget;
      limits.sConnectLimit = BudgetWords("connect budget", nConnectMs);
    }
  }
  return limits;
}

// Failures that tell about the server rather than about this process or the
// call's own deadline: they put the entry on back-off.
bool IsServersFault(int nCode, const CDeadline &deadline) {
  switch (nCode) {
    case ORVIK_E_RESOLVE:
    case ORVIK_E_CONNECT:
    case ORVIK_E_SEND:
    case ORVIK_E_RECEIVE:
      return true;
    case ORVIK_E_TIMEOUT:  // a budget of the entry, not the call's deadline
      return !deadline.Passed();
    default:
      return false;
  }
}

// Failures after which another entry may be tried: the server could not be
// reached or its connection failed. Not: this process has no socket or
// memory, the text cannot be sent at all, a reply came but was damaged.
bool AnotherEntryMayHelp(int nCode) {
  return nCode == ORVIK_E_RESOLVE || nCode == ORVIK_E_CONNECT || nCode == ORVIK_E_SEND ||
         nCode == ORVIK_E_RECEIVE || nCode == ORVIK_E_TIMEOUT;
}

std::string DescribeAttempt(const HostEntry &entry, const QueryFailure &failure) {
  return "query to " + entry.Name() + " failed at " + failure.sStep + ": " + failure.sReason;
}

}  // namespace

bool IsMaintenanceCommand(const char *sText) {
  const char *p = sText;
  if (strstr(sText, "<index>") != nullptr) {
    p = strstr(sText, "<cmd>");
    if (p == nullptr) return false;  // the server refuses it unread
    p += 5;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return strncmp(p, kCommandPrefix, sizeof kCommandPrefix - 1) == 0;
}

int QueryServers(const char *sHostList, int nPort, const char *sText, int nStart, int nPageCount,
                 int nTimeoutMs, const FailoverBudgets &budgets, int nCancelFd, char **ppText,
                 size_t *pnText, std::string *pError) {
  *ppText = nullptr;
  *pnText = 0;
  std::vector<HostEntry> entries;
  std::string sWhy;
  if (!ParseHostList(sHostList, nPort, &entries, &sWhy)) {
    *pError = "query refused: host list: " + sWhy;
    return ORVIK_E_ARGUMENT;
  }
  const CDeadline deadline = CDeadline::After(nTimeoutMs);
  const bool bAlone = entries.size() == 1;
  // A lone server is tried as the original calls try it, with no record kept.
  const std::vector<size_t> order =
      bAlone ? std::vector<size_t>{0}
             : CServerHealth::Instance().Plan(std::string(sHostList) + "\n" + std::to_string(nPort),
                                              entries);
  const bool bCommand = IsMaintenanceCommand(sText);

  pError->clear();
  int nLastCode = ORVIK_E_ARGUMENT;
  int nSends = 0;
  for (size_t nAt = 0; nAt < order.size(); ++nAt) {
    const HostEntry &entry = entries[order[nAt]];
    if (nAt > 0 && deadline.Passed()) {
      *pError += "; deadline of " + std::to_string(nTimeoutMs) + " ms passed before " +
                 entry.Name() + " was tried";
      break;
    }
    QueryRequest request = {sText, nStart, nPageCount, entry.sHost.c_str(), entry.nPort,
                            nTimeoutMs};
    request.nCancelFd = nCancelFd;
    const AttemptLimits limits =
        LimitsOfAttempt(deadline, nTimeoutMs, budgets, bAlone, nAt + 1 < order.size());
    QueryFailure failure;
    const int rc = RunAttempt(request, limits, ppText, pnText, &failure);
    if (rc == ORVIK_OK) {
      if (!bAlone) CServerHealth::Instance().Succeeded(entry.Name());
      return ORVIK_OK;
    }
    nLastCode = rc;
    if (!pError->empty()) *pError += "; ";
    *pError += DescribeAttempt(entry, failure);
    if (!bAlone && IsServersFault(rc, deadline)) CServerHealth::Instance().Failed(entry.Name());
    if (!AnotherEntryMayHelp(rc)) break;
    if (failure.bRequestSent) {
      // The server may have acted on it: a command goes no further, a search
      // (which changes nothing) is sent once more at most.
      ++nSends;
      if (bCommand) {
        *pError += "; a maintenance command is not sent to another server";
        break;
      }
      if (nSends >= 2) break;
    }
  }
  return nLastCode;
}
