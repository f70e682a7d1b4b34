// The embedding interface: status codes, caller-owned replies, per-thread
// error texts, nothing printed or logged.
#include <stdio.h>

#include "Files/Log.h"
#include "OrvikAgentAPI.h"
#include "QueryCore.h"
#include "ReplyMemory.h"

namespace {

// The calling thread's last failure, in words.
thread_local char t_sLastError[1024];

void SetLastError(const char *sText) { snprintf(t_sLastError, sizeof t_sLastError, "%s", sText); }

int RefuseArgument(const char *sWhy) {
  char sText[256];
  snprintf(sText, sizeof sText, "query refused: %s", sWhy);
  SetLastError(sText);
  return ORVIK_E_ARGUMENT;
}

}  // namespace

int orvik_query(const char *host, int port, const char *text, int start, int page_count,
                int timeout_ms, char **reply, size_t *reply_len) {
  return orvik_query_cancellable(host, port, text, start, page_count, timeout_ms, -1, reply,
                                 reply_len);
}

int orvik_query_cancellable(const char *host, int port, const char *text, int start,
                            int page_count, int timeout_ms, int cancel_fd, char **reply,
                            size_t *reply_len) {
  if (reply == nullptr) return RefuseArgument("null reply pointer");
  *reply = nullptr;
  if (reply_len != nullptr) *reply_len = 0;
  if (host == nullptr) return RefuseArgument("null host");
  if (text == nullptr) return RefuseArgument("null text");
  if (port < 0 || port > 0xFFFF) return RefuseArgument("port outside 0..65535");
  if (timeout_ms < 0) return RefuseArgument("negative time-out");
  if (cancel_fd < -1) return RefuseArgument("cancel descriptor below -1");

  QueryRequest request = {text, start, page_count, host, port, timeout_ms};
  request.nCancelFd = cancel_fd;
  size_t nReply = 0;
  QueryFailure failure;
  const int rc = RunQuery(request, reply, &nReply, &failure);
  if (rc != ORVIK_OK) {
    try {
      SetLastError(DescribeFailure(host, port, failure).c_str());
    } catch (...) {
      SetLastError(orvik_strerror(rc));
    }
    return rc;
  }
  if (reply_len != nullptr) *reply_len = nReply;
  return ORVIK_OK;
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

const char *orvik_last_error(void) { return t_sLastError; }

void orvik_set_log_dir(const char *dir) { SetLogDir(dir); }
