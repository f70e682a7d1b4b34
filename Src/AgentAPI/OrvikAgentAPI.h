/*
 * OrvikAgentAPI: client library of the Orvik full-text search service.
 *
 * One request per TCP connection: the library sends a request text to a
 * search server and returns the server's decompressed reply as NUL-terminated
 * text. Replies belong to the library (see orvik_query_client_exit).
 */
#ifndef ORVIK_AGENT_API_H
#define ORVIK_AGENT_API_H

#include "OrvikVersion.h"

#if defined(_WIN32)
#define ORVIK_API __declspec(dllexport)
#else
#define ORVIK_API __attribute__((visibility("default")))
#endif

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sends query_line to sHostInput:iPortInput (IPv4 host name or dotted
   address; a negative port is refused, of the rest only the low 16 bits
   count) and returns the reply text, or null on any failure; a damaged reply
   also writes one line to the error log. Blocks without a time-out. The text is owned by the
   library: valid until orvik_query_client_exit(), or until more than 20,000
   replies are held and the oldest 10,000 are dropped. Never free it.
   Thread-safe: calls may run on many threads at once. */
ORVIK_API const char *orvik_query_client(const char *query_line, int nStart,
                                         int nPageCount,
                                         const char *sHostInput,
                                         int iPortInput);

/* The same call with a time-out in milliseconds applied to connecting and to
   each wait for data (0 or less: no time-out). A time-out gives null and one
   line in the error log naming the step that timed out. Name resolution is
   not covered by the time-out. */
ORVIK_API const char *orvik_query_client_ex(const char *query_line, int nStart,
                                            int nPageCount,
                                            const char *sHostInput,
                                            int iPortInput, int nTimeoutMs);

/* Frees every reply handed out so far and the reply manager. Always returns
   false. Harmless when called twice or before any query. Must not overlap a
   query call on another thread. */
ORVIK_API bool orvik_query_client_exit(void);

/* Lays out a request body in m_pBuf, which must hold strlen(pQueryLine) + 100
   bytes: start, maxPageCount and the text length as big-endian 32-bit
   integers, then the text. Stores the body size (12 + strlen) in *nSize and
   returns m_pBuf. */
ORVIK_API char *Query2Buf(int start, int maxPageCount, const char *pQueryLine,
                          int *nSize, char *m_pBuf);

#ifdef __cplusplus
}

/* The reply buffer manager (C++ callers only). */
#include "BufferManager.h"
#endif

#endif /* ORVIK_AGENT_API_H */
