// One exchange with the search server, shared by every query call of the
// library: connect, send the request frame, receive the reply frame and
// decode it, all within one deadline. Internal to the library.
#ifndef ORVIK_AGENTAPI_QUERYCORE_H
#define ORVIK_AGENTAPI_QUERYCORE_H

#include <stddef.h>

#include <string>

#include "Deadline.h"

struct QueryRequest {
  const char *sText;   // REQUIRES: not null
  int nStart;
  int nPageCount;
  const char *sHost;   // REQUIRES: not null
  int nPort;           // only the low 16 bits are used
  int nTimeoutMs;      // whole-call deadline; 0 or less: none
  int nCancelFd = -1;  // a descriptor whose readability cancels the call; -1: none
};

// Why an exchange failed.
struct QueryFailure {
  int nCode = 0;           // an ORVIK_E_* code
  const char *sStep = "";  // "socket", "resolve", "connect", "send", ...
  std::string sReason;     // the system's or the check's words
  int nSystemCode = 0;     // errno, or the resolver's code for "resolve"
  bool bRequestSent = false;  // the whole request frame went out: the server
                              // may have acted on it
};

// The limits of one attempt of a call with a server list, and the words
// that name each in a time-out's reason ("connect budget of 1000 ms").
// REQUIRES: connectBy ends no later than replyBy.
struct AttemptLimits {
  CDeadline connectBy;  // connecting (to every address of the name) ends by then
  std::string sConnectLimit;
  CDeadline replyBy;    // the whole attempt, reply included, ends by then
  std::string sReplyLimit;
};

// Runs the exchange. ORVIK_OK: *ppText is a new buffer from AllocReplyMemory
// (release it with FreeReplyMemory) holding the reply text and a NUL, its
// length in *pnText.
// Otherwise an ORVIK_E_* code, *pFailure filled in, nothing allocated. The
// socket is always closed. Never throws, never prints, never logs.
int RunQuery(const QueryRequest &request, char **ppText, size_t *pnText,
             QueryFailure *pFailure);

// One attempt against request.sHost, a name or an IPv4 or IPv6 address
// (without brackets), at request.nPort; request.nTimeoutMs is not used, the
// limits are. Each address of the name is tried in turn until one accepts.
// Results as for RunQuery; pFailure->bRequestSent tells whether the request
// went out before the failure.
int RunAttempt(const QueryRequest &request, const AttemptLimits &limits, char **ppText,
               size_t *pnText, QueryFailure *pFailure);

// "query to <host>:<port> failed at <step>: <reason>", the one line that
// reports a failure.
std::string DescribeFailure(const char *sHost, int nPort, const QueryFailure &failure);

#endif  // ORVIK_AGENTAPI_QUERYCORE_H
