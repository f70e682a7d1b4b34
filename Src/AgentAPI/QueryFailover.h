// A call of orvik_query over a server list: the entries tried in turn within
// the call's one deadline, each attempt within its budgets, a search sent
// again once after a connection that failed under it, a maintenance command
// never sent twice. Internal to the library; the rules are told in
// OrvikAgentAPI.h.
#ifndef ORVIK_AGENTAPI_QUERYFAILOVER_H
#define ORVIK_AGENTAPI_QUERYFAILOVER_H

#include <stddef.h>

#include <string>

// Default connect budget of each entry of a list (capped by what is left of
// the deadline).
constexpr int kDefaultConnectBudgetMs = 1000;

struct FailoverBudgets {
  int nConnectMs = 0;  // 0: the default (lists only)
  int nAttemptMs = 0;  // 0: half of what is left of the deadline (with one)
};

// True when text is a maintenance command: its command text, the part inside
// <cmd>...</cmd> when text holds "<index>" and text itself otherwise, begins
// with "[CMD]" (after blanks, which are skipped so that a doubtful text
// counts as a command). REQUIRES: sText not null.
bool IsMaintenanceCommand(const char *sText);

// Sends text to the servers of sHostList (see HostList.h; entries without a
// port take nPort). ORVIK_OK: *ppText and *pnText as for RunQuery. Otherwise
// an ORVIK_E_* code (a malformed list: ORVIK_E_ARGUMENT; else the code of
// the last attempt's failure) and *pError names each entry tried and why it
// failed, in order. REQUIRES: sHostList and sText not null, nPort within
// 0..65535, nTimeoutMs >= 0, budgets >= 0. nCancelFd: -1, or a descriptor
// whose readability ends the call (ORVIK_E_CANCELLED; no entry is tried
// after it).
int QueryServers(const char *sHostList, int nPort, const char *sText, int nStart, int nPageCount,
                 int nTimeoutMs, const FailoverBudgets &budgets, int nCancelFd, char **ppText,
                 size_t *pnText, std::string *pError);

#endif  // ORVIK_AGENTAPI_QUERYFAILOVER_H
