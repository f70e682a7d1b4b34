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
   from the start of the call bound the whole exchange (looking up the name,
   connecting, sending and receiving together). A time-out gives null and
   one line in the error log. */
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
  ORVIK_E_CANCELLED = -10, /* the caller's cancel descriptor became readable */
  ORVIK_E_TLS = -11        /* TLS was asked for and failed: the server's
                              certificate did not pass a check, no shared
                              protocol version, the handshake was cut, the
                              server wants a client certificate, or this
                              library has no TLS; never a fall-back to plain
                              text */
};

/* Sends text (NUL-terminated, sent byte for byte) with start and page_count
   to a server of host and waits for the reply, over one connection of its
   own per attempt.

   host is one server or a comma-separated list of at most 64, each written
   as name, name:port, IPv4, IPv4:port, [IPv6] or [IPv6]:port (blanks around
   an entry are ignored); an entry without a port takes port (0..65535). A
   bare IPv6 address such as ::1 is an entry without a port: give its port
   as [::1]:9000. A numeric address is used as it is; a name is resolved to
   its IPv4 and IPv6 addresses, tried in the resolver's order. A malformed
   list (an empty entry, a bad port, an unclosed bracket, more than 64
   entries) is ORVIK_E_ARGUMENT, and orvik_last_error() names the bad entry.

   timeout_ms bounds the whole call from its start: every attempt, looking
   up names, connecting, sending and receiving together (0: no limit).

   One server: tried once; no budget applies unless one is given in the
   options (orvik_query_ex).

   A list: the entries are tried in turn until one answers, all within the
   one deadline.
   - Connect budget: connecting to each entry takes at most 1000 ms or what
     is left of the deadline, whichever is less (the options set another),
     so a server that drops packets cannot use the whole deadline.
   - Attempt budget: while entries remain after it, an attempt (look-up,
     connect, request and reply) takes at most half of what is left of the
     deadline (the options set another), so a server that accepts and never
     answers costs at most that. Without a deadline and without a budget
     given, an attempt waits as long as its connection stays open.
   - A search moves on to the next entry after any failure of the server or
     its connection (look-up, refusal, time-out, reset, a connection closed
     before the whole reply) while the deadline lasts and entries remain;
     each entry is tried at most once per call. A search changes nothing, so
     sending it again elsewhere is harmless.
   - A maintenance command (see orvik_is_command) is never sent twice: a
     failure before it went out moves on, but once sent, it waits for its
     reply within the call's deadline alone (no attempt budget), and its
     failure ends the call. A damaged reply ends any call.
   - Back-off: an entry that failed to answer is skipped by the process's
     later calls for 1 s, then 2, 4, 8, 16 and at most 30 s while it keeps
     failing; one success forgets its failures. Calls that were under way
     together when it failed count as one failure, so many threads failing
     at once on one frozen server do not stretch its back-off. When its
     back-off has passed, one call tries it first again. Skipped entries are
     still tried, after the others, when the others fail or when every entry
     is backed off. The record is shared by all threads of the process.
   - Spreading: the calls with the same list start at the entries in turn
     (round-robin among the entries not backed off, from a random entry in
     each process, drawn again in a child after fork()), so N healthy
     servers each get 1/N of the calls.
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
   calls but the back-off record and the turn of each list. Thread-safe.
   Runs on the request engine below: the same as orvik_request_start and a
   poll() loop over it. */
ORVIK_API int orvik_query(const char *host, int port, const char *text,
                          int start, int page_count, int timeout_ms,
                          char **reply, size_t *reply_len);

/* ---- Options ---- */

/* Everything a call takes besides its request. Made to grow: size tells the
   library which fields the caller knows, so a program built with this
   header keeps working with a later library that has more fields, and a
   later program with this library as long as it sets only fields known
   here. Always start from ORVIK_OPTIONS_INIT (or orvik_options_init), then
   set the fields wanted. A negative time-out or budget, a cancel_fd below
   -1, or a size too small to hold the fields up to cancel_fd is
   ORVIK_E_ARGUMENT. */
struct orvik_options {
  size_t size;           /* sizeof(struct orvik_options) as the caller saw it */
  int timeout_ms;        /* the whole call; 0: no limit */
  int connect_budget_ms; /* connecting to one entry; 0: the default (1000
                            ms for a list, none for one server) */
  int attempt_budget_ms; /* one attempt while entries remain after it; 0:
                            the default (half of what is left of the
                            deadline; none without a deadline) */
  int cancel_fd;         /* -1, or a descriptor (a socket on Windows) whose
                            readability cancels a blocking call: see
                            orvik_query_cancellable */
  /* TLS: with tls set, every entry is spoken to over TLS, never in plain
     text. The server's certificate must lead to a trusted CA (the system's
     store, or tls_ca_file / tls_ca_path) and name the entry's host (its DNS
     name, or the IP address a numeric entry gives); TLS 1.2 at least. The
     handshake counts as connecting (connect budget) and ends with the
     deadline or the cancel descriptor. A failure is ORVIK_E_TLS, and the
     text names the check (untrusted issuer, name mismatch, certificate
     expired, no shared protocol version, handshake cut, peer certificate
     required). Sessions are resumed: the process keeps the latest session
     of each entry (at most 256 entries; one leaves when it expires, when a
     handshake offering it fails, or, the least recently used first, to make
     room). File names are read when first used and kept by the process. */
  int tls;                    /* 1: TLS; 0: plain */
  const char *tls_ca_file;    /* PEM file of trusted CAs; null: the system's */
  const char *tls_ca_path;    /* folder of hashed CA certificates; null: none */
  const char *tls_cert_file;  /* client certificate (PEM) for mutual TLS */
  const char *tls_key_file;   /* its key (PEM); null: in tls_cert_file */
  int tls_insecure_no_verify; /* 1: accept ANY server certificate. Anyone on
                                 the path can then read and change the
                                 traffic: for tests only */
};
#define ORVIK_OPTIONS_INIT \
  { sizeof(struct orvik_options), 0, 0, 0, -1, 0, NULL, NULL, NULL, NULL, 0 }

/* Sets *options to ORVIK_OPTIONS_INIT (for callers that cannot use the
   macro, such as bindings). */
ORVIK_API void orvik_options_init(struct orvik_options *options);

/* orvik_query with options (null: ORVIK_OPTIONS_INIT). Thread-safe. */
ORVIK_API int orvik_query_ex(const char *host, int port, const char *text,
                             int start, int page_count,
                             const struct orvik_options *options,
                             char **reply, size_t *reply_len);

/* The earlier budgets of orvik_query_opts (a field of 0 keeps the default,
   a negative one is ORVIK_E_ARGUMENT). New code uses struct orvik_options. */
struct orvik_query_options {
  int connect_budget_ms;
  int attempt_budget_ms;
};

/* orvik_query_ex with timeout_ms and these two budgets (null: the
   defaults). Thread-safe. */
ORVIK_API int orvik_query_opts(const char *host, int port, const char *text,
                               int start, int page_count, int timeout_ms,
                               const struct orvik_query_options *options,
                               char **reply, size_t *reply_len);

/* orvik_query that the caller can cancel from another thread (or a signal
   handler): cancel_fd is a descriptor (a socket handle on Windows), or -1
   for none. Once it is readable (a byte written to the other end of a pipe,
   say) or its other end is closed, the call ends, at whatever step,
   name look-up included, and returns ORVIK_E_CANCELLED, having closed its
   connection. The call reads nothing from cancel_fd and never closes it; the
   caller does both. The same as orvik_query_ex with options.cancel_fd. */
ORVIK_API int orvik_query_cancellable(const char *host, int port, const char *text,
                                      int start, int page_count, int timeout_ms,
                                      int cancel_fd, char **reply, size_t *reply_len);

/* ---- The request engine: requests that never block ----

   For programs that serve many users from one thread (an epoll or libuv
   loop, asyncio): a request is an object the caller's loop drives. It never
   blocks; it says which descriptor it waits on, for what, and for how long,
   and moves on when told to. It follows every rule of orvik_query (lists,
   budgets, failover, back-off, spreading, a command never sent twice) and
   gives the same reply and the same failure texts.

       orvik_request *r;
       struct orvik_options o = ORVIK_OPTIONS_INIT;
       o.timeout_ms = 2000;
       if (orvik_request_start("a:9000,b:9000", 0, text, 0, 30, &o, &r) != ORVIK_OK)
         ... orvik_last_error() says why ...
       while (orvik_request_step(r) == ORVIK_PENDING) {
         int events, timeout_ms;
         int fd = orvik_request_wait(r, &events, &timeout_ms);
         ... add fd to the loop for events, or only a timer when fd is -1;
             call orvik_request_step when it is ready or timeout_ms has
             passed (timeout_ms -1: no timer) ...
       }
       char *reply; size_t len;
       if (orvik_request_take(r, &reply, &len) == ORVIK_OK) ... orvik_free(reply);
       else ... orvik_request_error(r) ...
       orvik_request_free(r);

   The descriptor changes from attempt to attempt (each has a connection of
   its own, and a name look-up waits on a descriptor of its own): ask again
   after every step. Calling orvik_request_step early is harmless. Name
   look-ups never block (c-ares where the library is built with it; else a
   helper thread that the request abandons when it ends).

   A request belongs to one thread at a time; requests on different threads
   are independent. The cancel_fd of the options is watched only by the
   blocking calls: a loop cancels with orvik_request_cancel. */

/* orvik_request_step's result while the request waits. */
#define ORVIK_PENDING 1

/* What orvik_request_wait's descriptor is waited on for. */
#define ORVIK_WAIT_READ 1
#define ORVIK_WAIT_WRITE 2

typedef struct orvik_request orvik_request;

/* Starts a request (arguments as orvik_query_ex; text is copied, so it need
   not outlive the call). ORVIK_OK: *request is the new request, under way
   (it may even be over already: step tells). Otherwise an ORVIK_E_* code,
   *request null, nothing sent, and orvik_last_error() says why. */
ORVIK_API int orvik_request_start(const char *host, int port, const char *text,
                                  int start, int page_count,
                                  const struct orvik_options *options,
                                  orvik_request **request);

/* Moves the request on as far as it can without blocking: ORVIK_PENDING
   while it waits, then its outcome (ORVIK_OK or an ORVIK_E_* code), the
   same on every later call. */
ORVIK_API int orvik_request_step(orvik_request *request);

/* What a pending request waits for: returns the descriptor (a socket handle
   on Windows) to watch, or -1 when it waits only for the time; *events (if
   not null) gets ORVIK_WAIT_READ or ORVIK_WAIT_WRITE, *timeout_ms (if not
   null) the milliseconds after which orvik_request_step must be called even
   if the descriptor is not ready (-1: no limit; 0: at once). A request that
   has ended gives -1 and 0. */
ORVIK_API int orvik_request_wait(const orvik_request *request, int *events,
                                 int *timeout_ms);

/* Takes the reply of a request that ended with ORVIK_OK: *reply is the
   caller's (free it with orvik_free), *reply_len (if not null) its length
   without the NUL that follows it. Returns ORVIK_OK once; later, or for a
   request that failed or is still pending, the request's status (ORVIK_OK
   with a null reply when it was taken) with *reply null. */
ORVIK_API int orvik_request_take(orvik_request *request, char **reply,
                                 size_t *reply_len);

/* The failure in words, as orvik_last_error() gives it for orvik_query; ""
   while pending or after success. Valid until the request is freed. */
ORVIK_API const char *orvik_request_error(const orvik_request *request);

/* Ends a pending request: its connection is closed, and its outcome is
   ORVIK_E_CANCELLED. No effect on a request that has ended. */
ORVIK_API void orvik_request_cancel(orvik_request *request);

/* Frees the request (cancelling it if pending) and a reply not taken. Null
   is ignored. */
ORVIK_API void orvik_request_free(orvik_request *request);

/* ---- What a request means ----

   A request text that holds "<index>" carries its query between the first
   "<cmd>" and the last "</cmd>" after it; any other text is the query
   itself. A query that begins with "[CMD] " (with its space) is a
   maintenance command: the server obeys it (VER, RELOAD, QUIT...) instead
   of searching. */

/* 1 when the server reads text as a maintenance command, else 0 (null: 0). */
ORVIK_API int orvik_is_command(const char *text);

/* The request text for a search of words in index (0 or more): words
   wrapped in "<index><no>INDEX</no><cmd>WORDS</cmd></index>". Words that the
   server would read as a command (they begin with "[CMD]", after blanks) or
   that hold a tag of the envelope ("<index>", "</index>", "<no>", "</no>",
   "<cmd>", "</cmd>") are refused: ORVIK_E_ARGUMENT, *text null, and
   orvik_last_error() says why; commands are sent as commands, not as
   searches. ORVIK_OK: *text is the caller's, freed with orvik_free. */
ORVIK_API int orvik_search_text(const char *words, int index, char **text);

/* Frees a reply from orvik_query (a large reply lives in memory of its own,
   so free() or delete[] must not be used on it). Null is ignored.
   Thread-safe. */
ORVIK_API void orvik_free(char *reply);

/* A short fixed text for an ORVIK_E_* code ("unknown error code" for any
   other value). Never null; the text is static. */
ORVIK_API const char *orvik_strerror(int code);

/* The calling thread's last failure of orvik_query (or of the calls above
   that take a reply pointer, or of orvik_request_start) in words: the host:port, the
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
