/*
 * OrvikAgentAPI: client library of the Orvik full-text search service.
 *
 * One request per TCP connection: the library sends a request text to a
 * search server and returns the server's decompressed reply as NUL-terminated
 * text. Replies belong to the library (see orvik_query_client_exit).
 *
 * A plain C header: it compiles as C89 and later and as C++11 and later,
 * with or without exceptions. C++ callers who want the reply buffer manager
 * behind orvik_query_client include BufferManager.h as well; orvik.hpp wraps
 * orvik_query in an owning C++17 type.
 */
#ifndef ORVIK_AGENT_API_H
#define ORVIK_AGENT_API_H

#include "OrvikVersion.h"

#include "OrvikAgentAPIExport.h"

#include <stddef.h>

/* The result type of orvik_query_client_exit: bool, or in C89, which has
   none, the one byte that stands for it in C99 and C++. */
#if defined(__cplusplus)
#define ORVIK_BOOL bool
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#include <stdbool.h>
#define ORVIK_BOOL bool
#else
#define ORVIK_BOOL unsigned char
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sends query_line to sHostInput:iPortInput (IPv4 host name or dotted
   address; a negative port is refused, of the rest only the low 16 bits
   count) and returns the reply text, or null on any failure. Every failure
   writes one line to the error log naming the host:port, the step and the
   cause; failures to open a socket, resolve the host or connect also print
   "Error <code>: <what>" on standard output. Blocks without a time-out. The text is owned by the
   library: valid until orvik_query_client_exit(), or until more than 20,000
   replies are held and the oldest 10,000 are dropped. Never free it.
   Thread-safe: calls may run on many threads at once. */
ORVIK_API const char *orvik_query_client(const char *query_line, int nStart,
                                         int nPageCount,
                                         const char *sHostInput,
                                         int iPortInput);

/* The same call with a deadline: nTimeoutMs milliseconds (0 or less: none)
   from the start of the call bound the whole exchange (connecting, sending
   and receiving together; name resolution is not interruptible, but a call
   whose resolution used up the time fails at connect). A time-out gives null
   and one line in the error log. */
ORVIK_API const char *orvik_query_client_ex(const char *query_line, int nStart,
                                            int nPageCount,
                                            const char *sHostInput,
                                            int iPortInput, int nTimeoutMs);

/* Frees every reply handed out so far and the reply manager. Always returns
   false. Harmless when called twice or before any query. Must not overlap a
   query call on another thread. */
ORVIK_API ORVIK_BOOL orvik_query_client_exit(void);

/* Lays out a request body in m_pBuf, which must hold strlen(pQueryLine) + 100
   bytes: start, maxPageCount and the text length as big-endian 32-bit
   integers, then the text. Stores the body size (12 + strlen) in *nSize and
   returns m_pBuf. */
ORVIK_API char *Query2Buf(int start, int maxPageCount, const char *pQueryLine,
                          int *nSize, char *m_pBuf);


/* ---- The embedding interface: status codes, caller-owned replies ---- */

/* Results of orvik_query. */
enum orvik_status {
  ORVIK_OK = 0,
  ORVIK_E_ARGUMENT = -1, /* a null pointer, a port outside 0..65535, a
                            negative time-out or budget, a malformed
                            server list */
  ORVIK_E_RESOLVE = -2,  /* the host name has no address (IPv4 only for the
                            original calls) */
  ORVIK_E_SOCKET = -3,   /* no socket could be opened (descriptors used up) */
  ORVIK_E_CONNECT = -4,  /* the server refused or could not be reached */
  ORVIK_E_SEND = -5,     /* the connection failed while sending the request */
  ORVIK_E_RECEIVE = -6,  /* the connection failed or closed before the whole
                            reply arrived */
  ORVIK_E_TIMEOUT = -7,  /* the deadline passed before the reply was complete */
  ORVIK_E_DAMAGED = -8,  /* the reply is not a valid reply frame */
  ORVIK_E_NOMEM = -9,    /* out of memory */
  ORVIK_E_CANCELLED = -10 /* the caller's cancel descriptor became readable */
};

/* Sends text (NUL-terminated, sent byte for byte) with start and page_count
   to a server of host and waits for the reply, over one connection of its
   own per attempt.

   host is one server or a comma-separated list of at most 64, each written
   as name, name:port, IPv4, IPv4:port, [IPv6] or [IPv6]:port (blanks around
   an entry are ignored); an entry without a port takes port (0..65535). A
   bare IPv6 address such as ::1 is an entry without a port: give its port
   as [::1]:9000. A name is resolved to its IPv4 and IPv6 addresses, tried in
   the resolver's order. A malformed list (an empty entry, a bad port, an
   unclosed bracket, more than 64 entries) is ORVIK_E_ARGUMENT, and
   orvik_last_error() names the bad entry.

   timeout_ms bounds the whole call from its start: every attempt, connecting,
   sending and receiving together (0: no limit). Name resolution itself
   cannot be interrupted; a call whose resolution used up the time fails with
   ORVIK_E_TIMEOUT.

   One server: tried once, as always; no budget applies unless one is given
   to orvik_query_opts.

   A list: the entries are tried in turn until one answers, all within the
   one deadline.
   - Connect budget: connecting to each entry takes at most 1000 ms or what
     is left of the deadline, whichever is less (orvik_query_opts sets
     another), so a server that drops packets cannot use the whole deadline.
   - Attempt budget: while entries remain after it, an attempt (connect,
     request and reply) takes at most half of what is left of the deadline
     (orvik_query_opts sets another), so a server that accepts and never
     answers costs at most that. Without a deadline and without a budget
     given, an attempt waits as long as its connection stays open.
   - A failure before the request was sent whole (resolution, refusal,
     connect time-out, a send that failed) moves on to the next entry. A
     search whose connection then fails (reset, closed before the whole
     reply, attempt budget spent) is sent once more, to another entry, when
     time is left: a search changes nothing. A maintenance command (its
     command text, inside <cmd>...</cmd> of an <index> envelope or the whole
     text without one, begins with "[CMD]") is never sent twice: after it
     went out, the call ends with that attempt's failure. A damaged reply
     ends the call too.
   - Back-off: an entry that failed to answer is skipped by the process's
     later calls for 1 s, then 2, 4, 8, 16 and at most 30 s while it keeps
     failing; one success forgets its failures. When its back-off has passed,
     one call tries it first again. Skipped entries are still tried, after
     the others, when the others fail or when every entry is backed off.
     The record is shared by all threads of the process.
   - Spreading: the calls with the same list start at the entries in turn
     (round-robin among the entries not backed off, from a random entry in
     each process), so N healthy servers each get 1/N of the calls.
   - Failure: the code of the last attempt's failure, and orvik_last_error()
     names each entry tried and why it failed, in order: "query to
     127.0.0.1:9000 failed at connect: Connection refused; query to
     [::1]:9001 failed at receive: ...".

   Success: returns ORVIK_OK (0), *reply points to the decompressed reply text
   with a NUL after it, and *reply_len (when reply_len is not null) holds its
   length without the NUL (the text may contain NUL bytes). The caller owns
   the reply and frees it with orvik_free.
   Failure: returns a negative ORVIK_E_* code, sets *reply to null and
   *reply_len to 0, and orvik_last_error() describes the failure.

   Never writes to standard output or to logs, never raises a signal (SIGPIPE
   included), resumes after signals that interrupt it. Keeps nothing between
   calls but the back-off record and the turn of each list. Thread-safe. */
ORVIK_API int orvik_query(const char *host, int port, const char *text,
                          int start, int page_count, int timeout_ms,
                          char **reply, size_t *reply_len);

/* Budgets of each attempt of orvik_query_opts. A field of 0 keeps the
   default that orvik_query describes; a negative one is ORVIK_E_ARGUMENT.
   Each is capped by what is left of the call's deadline. */
struct orvik_query_options {
  int connect_budget_ms; /* connecting to one entry (default: 1000 for a
                            list, none for one server) */
  int attempt_budget_ms; /* one attempt while entries remain after it
                            (default: half of what is left of the deadline;
                            none without a deadline) */
};

/* orvik_query with budgets of its own (options null: the defaults). For one
   server only the connect budget applies: with no entry left to try, the
   attempt budget never does. Thread-safe. */
ORVIK_API int orvik_query_opts(const char *host, int port, const char *text,
                               int start, int page_count, int timeout_ms,
                               const struct orvik_query_options *options,
                               char **reply, size_t *reply_len);

/* orvik_query that the caller can cancel from another thread (or a signal
   handler): cancel_fd is a descriptor (a socket handle on Windows), or -1
   for none. Once it is readable (a byte written to the other end of a pipe,
   say) or its other end is closed, every wait of the call ends and the call
   returns ORVIK_E_CANCELLED, having closed its connection. Name resolution
   is not interrupted. The call reads nothing from cancel_fd and never closes
   it; the caller does both. */
ORVIK_API int orvik_query_cancellable(const char *host, int port, const char *text,
                                      int start, int page_count, int timeout_ms,
                                      int cancel_fd, char **reply, size_t *reply_len);

/* Frees a reply from orvik_query (a large reply lives in memory of its own,
   so free() or delete[] must not be used on it). Null is ignored.
   Thread-safe. */
ORVIK_API void orvik_free(char *reply);

/* A short fixed text for an ORVIK_E_* code ("unknown error code" for any
   other value). Never null; the text is static. */
ORVIK_API const char *orvik_strerror(int code);

/* The calling thread's last orvik_query failure in words: the host:port, the
   step (resolve, connect, send, receive, decode...) and the system's or the
   check's reason, e.g. "query to 127.0.0.1:5000 failed at connect: Connection
   refused"; for a list, one such part per entry tried, joined by "; ".
   Empty before the thread's first failure; a successful call
   leaves it unchanged. Valid until the thread's next orvik_query call. */
ORVIK_API const char *orvik_last_error(void);

/* Folder for the day log files (<date>.log and <date>.err) that the library
   writes; null or "" goes back to the default, the working directory at the
   next log line. The folder must exist. Thread-safe. */
ORVIK_API void orvik_set_log_dir(const char *dir);

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_AGENT_API_H */
