// The TLS sessions the library keeps for resumption, so that one request per
// connection does not pay a full handshake each time. Internal to the
// library (OpenSSL builds).
//
// One session per key (the TLS settings and the entry, "host:port"): the
// latest the server gave. At most kTlsCachedSessions keys; the one used
// longest ago leaves first to make room. A session also leaves when it has
// expired (its own lifetime, as the server set it) or can no longer be
// resumed, when it is replaced by a newer one, and when a handshake that
// offered it fails.
//
// Thread-safe: one mutex, held only while the table is read or changed.
#ifndef ORVIK_AGENTAPI_TLSSESSIONCACHE_H
#define ORVIK_AGENTAPI_TLSSESSIONCACHE_H

#include <stddef.h>

#include <string>

typedef struct ssl_session_st SSL_SESSION;

constexpr size_t kTlsCachedSessions = 256;

// The session kept for sKey, with a reference the caller owns (release it
// with SSL_SESSION_free), or null.
SSL_SESSION *TakeTlsSession(const std::string &sKey);

// Keeps pSession for sKey, taking over the caller's reference.
void KeepTlsSession(const std::string &sKey, SSL_SESSION *pSession);

// Drops the session of sKey, if any.
void ForgetTlsSession(const std::string &sKey);

// Number of sessions kept, and a way to drop them all (for tests and the
// benchmark of full handshakes).
size_t CountTlsSessions();
void ForgetAllTlsSessions();

#endif  // ORVIK_AGENTAPI_TLSSESSIONCACHE_H
