// search_server's TLS through OpenSSL: the server's context (its certificate
// and key, and the CAs whose client certificates it requires, if any), and
// the non-blocking steps a connection takes through it: the handshake,
// reading and writing. Every step returns at once; a step that waits for the
// peer says for what (readable or writable socket), and is taken again when
// the socket is ready.
//
// Settings: TLS 1.2 at least, no renegotiation, sessions resumed (a cache in
// the server for TLS 1.2 session ids, one ticket per handshake for TLS 1.3),
// an end of the connection without close_notify read as an end like any
// other. Keys are read from their files and never written anywhere.
//
// TlsContext is immutable once loaded and may be shared by threads; an SSL
// object is used by one thread at a time. The error queue that OpenSSL keeps
// per thread is cleared before and after each step.
#ifndef ORVIK_SEARCHSERVER_TLSSERVER_H
#define ORVIK_SEARCHSERVER_TLSSERVER_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace search_server {

struct SslFree {
  void operator()(SSL *ssl) const;
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;

  // Reads the certificate chain and key (PEM), and with sClientCa the CAs
  // (PEM) whose certificates clients must then show. False with sError
  // naming the option and the file ("--tls-key: cannot use FILE: ...").
  bool Load(const std::string &sCert, const std::string &sKey, const std::string &sClientCa,
            std::string &sError);

  // Whether clients must show a certificate of the client CAs.
  bool RequiresClientCertificate() const { return m_bClientCa; }

  // A server-side SSL object for the connected socket fd (not owned), or
  // null when OpenSSL is out of memory.
  SslPtr Accept(int fd) const;

  SSL_CTX *Raw() const { return m_ctx; }

 private:
  SSL_CTX *m_ctx = nullptr;
  bool m_bClientCa = false;
};

// How far a handshake step got.
enum class TlsStep {
  kDone,       // the handshake is complete
  kWantRead,   // wait until the socket is readable, then step again
  kWantWrite,  // wait until it is writable
  kFailed,     // refused or broken: *psWhy says why
};

// One step of the server's handshake.
TlsStep StepHandshake(SSL *ssl, std::string *psWhy);

// Whether the handshake just completed resumed a session, and whether the
// client showed a certificate that passed verification.
bool SessionResumed(SSL *ssl);
bool PeerCertificateVerified(SSL *ssl);

// recv() and send() over the connection: bytes moved (> 0); 0 for the end
// of the peer's data (close_notify or the TCP end); -1 with errno EAGAIN
// when the step must wait (TlsWantsWrite tells for what), EPROTO for a TLS
// failure, or the socket's errno.
ssize_t TlsReceive(SSL *ssl, char *buf, size_t n);
ssize_t TlsSend(SSL *ssl, const char *p, size_t n);

// After a step that had to wait: whether it waits for room to write (else
// for bytes to read).
bool TlsWantsWrite(SSL *ssl);

// Decrypted bytes that TLS holds and a read has not taken yet: a socket that
// is not readable may still have a request to give.
bool TlsHasPending(SSL *ssl);

// Sends close_notify if the socket takes it now; never waits for the
// peer's.
void TlsCloseNotify(SSL *ssl);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TLSSERVER_H
