// TLS on one client connection, driven without blocking like the rest of an
// exchange. Internal to the library.
//
// Verification is on unless settings.bNoVerify: the peer's chain must lead
// to the system's trust store (or the CA file or folder given), and its
// certificate must name the host the entry names (a DNS name, or an IP
// address for a numeric entry); TLS 1.2 at least. A failure is ORVIK_E_TLS
// with words that name the check: "untrusted issuer", "name mismatch",
// "certificate expired", "no shared protocol version", "handshake cut",
// "peer certificate required" (the server asked for a client certificate
// that was not given or not accepted), or OpenSSL's own words.
//
// Sessions are resumed: a process-wide cache (TlsSessionCache in the
// OpenSSL build) keeps the latest session of each entry.
//
// Builds without TLS (Windows, or no OpenSSL found) have the same interface;
// Begin then fails with "TLS is not built into this library".
//
// Not thread-safe: a connection belongs to one request. The contexts and
// the session cache behind it are shared safely.
#ifndef ORVIK_AGENTAPI_TLSCLIENT_H
#define ORVIK_AGENTAPI_TLSCLIENT_H

#include <stddef.h>

#include <string>

#include "Exchange.h"
#include "SocketPlatform.h"

struct TlsSettings {
  bool bOn = false;
  std::string sCaFile;    // PEM file of trusted CAs ("": the system's store)
  std::string sCaPath;    // folder of hashed CA files ("": none)
  std::string sCertFile;  // client certificate (PEM), for mutual TLS
  std::string sKeyFile;   // its key (PEM; "": in sCertFile)
  bool bNoVerify = false; // accept any certificate: for tests only
};

class CTlsConnection {
 public:
  CTlsConnection();
  ~CTlsConnection();
  CTlsConnection(const CTlsConnection &) = delete;
  CTlsConnection &operator=(const CTlsConnection &) = delete;

  // Sets TLS up on the connected socket s, for the entry named sHost (its
  // name or address, without port) whose sessions are kept under sKey.
  // ORVIK_OK, or ORVIK_E_TLS / ORVIK_E_NOMEM with *pFailure filled in.
  int Begin(SOCKET s, const TlsSettings &settings, const std::string &sHost,
            const std::string &sKey, QueryFailure *pFailure);

  // The handshake, as far as it goes without blocking: kExchangePending
  // (Events() tells what to wait for), ORVIK_OK, or ORVIK_E_TLS.
  int Handshake(QueryFailure *pFailure);

  // Like send() and recv() on a non-blocking socket: the bytes moved (> 0),
  // 0 when the peer closed the connection (Read only), or -1 with *pErr
  // EAGAIN (wait for Events()) or the system's error; a TLS fault gives -2
  // with *pFailure filled in (step sStep).
  long Write(const char *p, size_t n, int *pErr, const char *sStep, QueryFailure *pFailure);
  long Read(char *p, size_t n, int *pErr, const char *sStep, QueryFailure *pFailure);

  // After a whole reply: ends TLS cleanly (without waiting), so that the
  // session stays fit for resumption.
  void Finish();

  // POLLIN or POLLOUT: what the last call that could not go on waits for.
  short Events() const { return m_nEvents; }
  // Whether the handshake resumed a cached session.
  bool Resumed() const;

  struct State;  // the TLS library's

 private:
  struct StateDeleter {
    void operator()(State *p) const;
  };
  std::unique_ptr<State, StateDeleter> m_pState;
  short m_nEvents = POLLOUT;
};

#endif  // ORVIK_AGENTAPI_TLSCLIENT_H
