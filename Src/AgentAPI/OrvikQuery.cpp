// The embedding interface: status codes, caller-owned replies, per-thread
// error texts, nothing printed or logged.
#include <stdio.h>

#include <string>

#include "Files/Log.h"
#include "OrvikAgentAPI.h"
#include "QueryFailover.h"
#include "ReplyMemory.h"

namespace {

// The calling thread's last failure, in words (a list's failure names every
// entry tried, so it has no fixed bound).
thread_local std::string t_sLastError;

void SetLastError(const char *sText) {
  try {
    t_sLastError = sText;
  } catch (...) {  // no memory for the words: a shorter text that fits
    t_sLastError.clear();
  }
}

int RefuseArgument(const char *sWhy) {
  char sText[256];
  snprintf(sText, sizeof sText, "query refused: %s", sWhy);
  SetLastError(sText);
  return ORVIK_E_ARGUMENT;
}

// The one body of orvik_query, orvik_query_opts and orvik_query_cancellable.
int Query(const char *host, int port, const char *text, int start, int page_count, int timeout_ms,
          const struct orvik_query_options *options, int cancel_fd, char **reply,
          size_t *reply_len) {
  if (reply == nullptr) return RefuseArgument("null reply pointer");
  *reply = nullptr;
  if (reply_len != nullptr) *reply_len = 0;
  if (host == nullptr) return RefuseArgument("null host");
  if (text == nullptr) return RefuseArgument("null text");
  if (port < 0 || port > 0xFFFF) return RefuseArgument("port outside 0..65535");
  if (timeout_ms < 0) return RefuseArgument("negative time-out");
  if (cancel_fd < -1) return RefuseArgument("cancel descriptor below -1");
  FailoverBudgets budgets;
  if (options != nullptr) {
    if (options->connect_budget_ms < 0 || options->attempt_budget_ms < 0)
      return RefuseArgument("negative budget");
    budgets.nConnectMs = options->connect_budget_ms;
    budgets.nAttemptMs = options->attempt_budget_ms;
  }

  size_t nReply = 0;
  int rc = ORVIK_E_NOMEM;
  try {
    std::string sError;
    rc = QueryServers(host, port, text, start, page_count, timeout_ms, budgets, cancel_fd, reply,
                      &nReply, &sError);
    if (rc != ORVIK_OK) SetLastError(sError.c_str());
  } catch (...) {  // no memory for the list or the words; nothing is held
    SetLastError(orvik_strerror(ORVIK_E_NOMEM));
    return ORVIK_E_NOMEM;
  }
  if (rc != ORVIK_OK) {
    if (t_sLastError.empty()) SetLastError(orvik_strerror(rc));
    return rc;
  }
  if (reply_len != nullptr) *reply_len = nReply;
  return ORVIK_OK;
}

}  // namespace

int orvik_query(const char *host, int port, const char *text, int start, int page_count,
                int timeout_ms, char **reply, size_t *reply_len) {
  return Query(host, port, text, start, page_count, timeout_ms, nullptr, -1, reply, reply_len);
}

int orvik_query_opts(const char *host, int port, const char *text, int start, int page_count,
                     int timeout_ms, const struct orvik_query_options *options, char **reply,
                     size_t *reply_len) {
  return Query(host, port, text, start, page_count, timeout_ms, options, -1, reply, reply_len);
}

int orvik_query_cancellable(const char *host, int port, const char *text, int start,
                            int page_count, int timeout_ms, int cancel_fd, char **reply,
                            size_t *reply_len) {
  return Query(host, port, text, start, page_count, timeout_ms, nullptr, cancel_fd, reply,
               reply_len);
}

void orvik_free(char *reply) { FreeReplyMemory(reply); }

const char *orvik_strerror(int code) {
  switch (code) {
    case ORVIK_OK:
      return "success";
    case ORVIK_E_ARGUMENT:
      return "invalid argument";
    case ORVIK_E_RESOLVE:
      return "cannot resolve host name";
    case ORVIK_E_SOCKET:
      return "cannot open a socket";
    case ORVIK_E_CONNECT:
      return "cannot connect to server";
    case ORVIK_E_SEND:
      return "connection failed while sending the request";
    case ORVIK_E_RECEIVE:
      return "connection failed before the whole reply arrived";
    case ORVIK_E_TIMEOUT:
      return "deadline passed";
    case ORVIK_E_DAMAGED:
      return "damaged reply from server";
    case ORVIK_E_NOMEM:
      return "out of memory";
    case ORVIK_E_CANCELLED:
      return "cancelled by the caller";
    default:
      return "unknown error code";
  }
}

const char *orvik_last_error(void) { return t_sLastError.c_str(); }

void orvik_set_log_dir(const char *dir) { SetLogDir(dir); }
