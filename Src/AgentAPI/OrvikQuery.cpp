// The embedding interface: status codes, caller-owned replies, per-thread
// error texts, nothing printed or logged. Every call here runs on the
// request engine (Request.h).
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "Files/Log.h"
#include "OrvikAgentAPI.h"
#include "ReplyMemory.h"
#include "Request.h"
#include "RequestText.h"
#include "TlsClient.h"

// The exported request type: the engine's request.
struct orvik_request {
  // The exported handle holds the engine itself, so C callers only ever see an opaque pointer, and
  // deleting the handle ends the request.
  CRequest engine;
};

namespace {

// The calling thread's last failure, in words (a list's failure names every
// entry tried, so it has no fixed bound).
thread_local std::string t_sLastError;

// Assigning to the string can throw when memory runs out; the catch leaves an empty text instead
// of letting the exception cross the C interface.
void SetLastError(const char *sText) {
  try {
    t_sLastError = sText;
  } catch (...) {  // no memory for the words: a shorter text that fits
    t_sLastError.clear();
  }
}

// snprintf cuts the words at 255 characters. The function always returns ORVIK_E_ARGUMENT, so
// checks can be written as "return RefuseArgument(...)".
int RefuseArgument(const char *sWhy) {
  char sText[256];
  snprintf(sText, sizeof sText, "query refused: %s", sWhy);
  SetLastError(sText);
  return ORVIK_E_ARGUMENT;
}

// The options a caller passed, read up to the size it gave; null: the
// defaults. False (with the reason set) for values no call takes.
bool ReadOptions(const struct orvik_options *pGiven, struct orvik_options *pOptions,
                 int *pCode) {
  // Defaults are filled first, so a null pGiven, or fields beyond a shorter size the caller gave,
  // keep their initial values.
  orvik_options_init(pOptions);
  if (pGiven == nullptr) return true;
  // The smallest size accepted must reach through cancel_fd. A caller struct that ends before that
  // field is refused outright.
  const size_t nNeeded = offsetof(struct orvik_options, cancel_fd) + sizeof(int);
  if (pGiven->size < nNeeded) {
    *pCode = RefuseArgument("options.size too small (start from ORVIK_OPTIONS_INIT)");
    return false;
  }
  // Only the smaller of the two sizes is copied. A newer caller's larger struct gives up its
  // unknown tail, and an older caller's smaller struct keeps our defaults after its end.
  const size_t nKnown = pGiven->size < sizeof *pOptions ? pGiven->size : sizeof *pOptions;
  memcpy(pOptions, pGiven, nKnown);
  // The copied size field holds the caller's size, so it is reset to ours.
  pOptions->size = sizeof *pOptions;
  if (pOptions->timeout_ms < 0) {
    *pCode = RefuseArgument("negative time-out");
    return false;
  }
  if (pOptions->connect_budget_ms < 0 || pOptions->attempt_budget_ms < 0) {
    *pCode = RefuseArgument("negative budget");
    return false;
  }
  // The value -1 means no cancel descriptor; any larger value is taken as a descriptor.
  if (pOptions->cancel_fd < -1) {
    *pCode = RefuseArgument("cancel descriptor below -1");
    return false;
  }
  if (pOptions->tls != 0 && pOptions->tls != 1) {
    *pCode = RefuseArgument("tls is neither 0 nor 1");
    return false;
  }
  return true;
}

// Checks the arguments every call takes and starts the request in *pRequest.
// ORVIK_OK, or the failure (its words set as the thread's last error).
int Begin(const char *host, int port, const char *text, int start, int page_count,
          const struct orvik_options &options, CRequest *pRequest) {
  if (host == nullptr) return RefuseArgument("null host");
  if (text == nullptr) return RefuseArgument("null text");
  // Port 0 passes this check; only values outside the 16-bit range are refused.
  if (port < 0 || port > 0xFFFF) return RefuseArgument("port outside 0..65535");
  RequestParams params;
  params.sHosts = host;
  params.nPort = port;
  params.sText = text;
  params.nStart = start;
  params.nPageCount = page_count;
  params.nTimeoutMs = options.timeout_ms;
  params.nConnectMs = options.connect_budget_ms;
  params.nAttemptMs = options.attempt_budget_ms;
  TlsSettings tls;
  // With tls at 0, params.pTls is left as RequestParams sets it, and the certificate fields are
  // ignored.
  if (options.tls == 1) {
    tls.bOn = true;
    if (options.tls_ca_file != nullptr) tls.sCaFile = options.tls_ca_file;
    if (options.tls_ca_path != nullptr) tls.sCaPath = options.tls_ca_path;
    if (options.tls_cert_file != nullptr) tls.sCertFile = options.tls_cert_file;
    if (options.tls_key_file != nullptr) tls.sKeyFile = options.tls_key_file;
    tls.bNoVerify = options.tls_insecure_no_verify != 0;
    params.pTls = &tls;
  }
  const int rc = pRequest->Begin(params);
  // The engine's words are copied into the thread's slot, because the request that holds them may
  // be destroyed before the caller reads them.
  if (rc != ORVIK_OK) SetLastError(pRequest->Error().c_str());
  return rc;
}

// The one body of the blocking calls.
int Query(const char *host, int port, const char *text, int start, int page_count,
          const struct orvik_options *pGiven, char **reply, size_t *reply_len) {
  // The reply pointer is checked before any other argument, so that every later failure can safely
  // clear *reply to null.
  if (reply == nullptr) return RefuseArgument("null reply pointer");
  *reply = nullptr;
  if (reply_len != nullptr) *reply_len = 0;
  struct orvik_options options;
  int rc = ORVIK_E_ARGUMENT;
  // rc starts as ORVIK_E_ARGUMENT; ReadOptions overwrites it through pCode only when it refuses a
  // value.
  if (!ReadOptions(pGiven, &options, &rc)) return rc;
  try {
    CRequest request;
    rc = Begin(host, port, text, start, page_count, options, &request);
    if (rc != ORVIK_OK) return rc;
    // A cancel_fd of -1 becomes INVALID_SOCKET, which is passed to RunRequest when no cancel
    // descriptor was given.
    const SOCKET hCancel =
        options.cancel_fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(options.cancel_fd);
    rc = RunRequest(request, hCancel);
    if (rc != ORVIK_OK) {
      // The engine's own text is preferred; when it is empty, the generic text for the code is
      // stored instead.
      SetLastError(request.Error().empty() ? orvik_strerror(rc) : request.Error().c_str());
      return rc;
    }
    size_t nReply = 0;
    request.TakeReply(reply, &nReply);
    if (reply_len != nullptr) *reply_len = nReply;
    return ORVIK_OK;
  } catch (...) {  // no memory for the request; nothing is held
    SetLastError(orvik_strerror(ORVIK_E_NOMEM));
    return ORVIK_E_NOMEM;
  }
}

}  // namespace

void orvik_options_init(struct orvik_options *options) {
  // A null pointer is ignored rather than written through.
  if (options == nullptr) return;
  const struct orvik_options init = ORVIK_OPTIONS_INIT;
  *options = init;
}

int orvik_query(const char *host, int port, const char *text, int start, int page_count,
                int timeout_ms, char **reply, size_t *reply_len) {
  // Each fixed-argument entry point builds full options from ORVIK_OPTIONS_INIT, sets only the
  // fields it takes, and shares Query with orvik_query_ex.
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = timeout_ms;
  return Query(host, port, text, start, page_count, &options, reply, reply_len);
}

int orvik_query_ex(const char *host, int port, const char *text, int start, int page_count,
                   const struct orvik_options *options, char **reply, size_t *reply_len) {
  return Query(host, port, text, start, page_count, options, reply, reply_len);
}

int orvik_query_opts(const char *host, int port, const char *text, int start, int page_count,
                     int timeout_ms, const struct orvik_query_options *budgets, char **reply,
                     size_t *reply_len) {
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = timeout_ms;
  // A null budgets pointer keeps the default connect and attempt budgets.
  if (budgets != nullptr) {
    options.connect_budget_ms = budgets->connect_budget_ms;
    options.attempt_budget_ms = budgets->attempt_budget_ms;
  }
  return Query(host, port, text, start, page_count, &options, reply, reply_len);
}

int orvik_query_cancellable(const char *host, int port, const char *text, int start,
                            int page_count, int timeout_ms, int cancel_fd, char **reply,
                            size_t *reply_len) {
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = timeout_ms;
  options.cancel_fd = cancel_fd;
  return Query(host, port, text, start, page_count, &options, reply, reply_len);
}

// On success the caller owns *request and must release it with orvik_request_free. On any failure
// *request stays null and nothing is held.
int orvik_request_start(const char *host, int port, const char *text, int start,
                        int page_count, const struct orvik_options *pGiven,
                        orvik_request **request) {
  if (request == nullptr) return RefuseArgument("null request pointer");
  *request = nullptr;
  struct orvik_options options;
  int rc = ORVIK_E_ARGUMENT;
  if (!ReadOptions(pGiven, &options, &rc)) return rc;
  // A non-throwing new is used because this allocation lies outside the try block below.
  orvik_request *pRequest = new (std::nothrow) orvik_request;
  if (pRequest == nullptr) {
    SetLastError(orvik_strerror(ORVIK_E_NOMEM));
    return ORVIK_E_NOMEM;
  }
  try {
    // Begin can throw while building its strings; that is caught here so the half-made handle is
    // deleted below.
    rc = Begin(host, port, text, start, page_count, options, &pRequest->engine);
  } catch (...) {
    SetLastError(orvik_strerror(ORVIK_E_NOMEM));
    rc = ORVIK_E_NOMEM;
  }
  if (rc != ORVIK_OK) {
    delete pRequest;
    return rc;
  }
  *request = pRequest;
  return ORVIK_OK;
}

int orvik_request_step(orvik_request *request) {
  // A null handle returns ORVIK_E_ARGUMENT without setting the thread's last error.
  if (request == nullptr) return ORVIK_E_ARGUMENT;
  return request->engine.Step();
}

int orvik_request_wait(const orvik_request *request, int *events, int *timeout_ms) {
  if (events != nullptr) *events = 0;
  if (timeout_ms != nullptr) *timeout_ms = 0;
  // A return of -1 tells the caller there is nothing to wait on: the handle is null, the request
  // is finished, or the engine has no socket.
  if (request == nullptr || request->engine.Status() != kRequestPending) return -1;
  if (events != nullptr)
    *events = request->engine.WaitEvents() == POLLOUT ? ORVIK_WAIT_WRITE : ORVIK_WAIT_READ;
  if (timeout_ms != nullptr) *timeout_ms = request->engine.TimeoutMs();
  const SOCKET s = request->engine.WaitSocket();
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int orvik_request_take(orvik_request *request, char **reply, size_t *reply_len) {
  if (reply != nullptr) *reply = nullptr;
  if (reply_len != nullptr) *reply_len = 0;
  if (request == nullptr || reply == nullptr) return ORVIK_E_ARGUMENT;
  // While the request is pending this returns its pending status, and after a failure it returns
  // the failure code; the reply is handed over only on ORVIK_OK.
  const int rc = request->engine.Status();
  if (rc != ORVIK_OK) return rc;
  size_t nReply = 0;
  request->engine.TakeReply(reply, &nReply);
  if (reply_len != nullptr) *reply_len = nReply;
  return ORVIK_OK;
}

const char *orvik_request_error(const orvik_request *request) {
  if (request == nullptr) return "";
  // The returned text points into the engine's string, so it is readable only until the request
  // changes or is freed.
  return request->engine.Status() == kRequestPending ? "" : request->engine.Error().c_str();
}

void orvik_request_cancel(orvik_request *request) {
  if (request != nullptr) request->engine.Cancel();
}

// Deleting null does nothing, so a null handle is accepted.
void orvik_request_free(orvik_request *request) { delete request; }

int orvik_is_command(const char *text) {
  // A null text counts as not a command.
  return text != nullptr && IsCommandText(text, strlen(text)) ? 1 : 0;
}

int orvik_search_text(const char *words, int index, char **text) {
  if (text == nullptr) return RefuseArgument("null text pointer");
  *text = nullptr;
  if (words == nullptr) return RefuseArgument("null words");
  if (index < 0) return RefuseArgument("negative index");
  // SearchWordsProblem returns a reason when the words are rejected and null otherwise; the reason
  // becomes the refusal's words.
  if (const char *sWhy = SearchWordsProblem(words, strlen(words))) return RefuseArgument(sWhy);
  try {
    // The index is written in decimal, so 12 becomes "12" before it is wrapped with the words.
    const std::string s = SearchEnvelope(std::to_string(index), words);
    // One extra byte holds the NUL. The memory comes from AllocReplyMemory, so the caller releases
    // it with orvik_free.
    char *p = AllocReplyMemory(s.size() + 1);
    if (p == nullptr) throw std::bad_alloc();
    memcpy(p, s.c_str(), s.size() + 1);
    *text = p;
    return ORVIK_OK;
  } catch (...) {
    SetLastError(orvik_strerror(ORVIK_E_NOMEM));
    return ORVIK_E_NOMEM;
  }
}

void orvik_free(char *reply) { FreeReplyMemory(reply); }

// All returned texts are string literals; they live for the whole program and must not be freed.
const char *orvik_strerror(int code) {
  switch (code) {
    case ORVIK_OK:
      return "success";
    case ORVIK_PENDING:
      return "request under way";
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
    case ORVIK_E_TLS:
      return "TLS failed";
    default:
      return "unknown error code";
  }
}

// The pointer stays valid on this thread only until the thread's next failure overwrites the text.
// Other threads keep their own texts.
const char *orvik_last_error(void) { return t_sLastError.c_str(); }

void orvik_set_log_dir(const char *dir) { SetLogDir(dir); }
