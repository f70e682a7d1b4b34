/*
 * Wraps OpenSSL for the server: it loads one context (certificate, key and optional client CAs),
 * makes a server-side SSL object per socket, and turns each non-blocking handshake, read, write
 * and shutdown result into a TlsStep or a recv/send-style count with errno. Every step clears
 * OpenSSL's per-thread error queue before and after, so error text taken during a step belongs to
 * that step. TlsReceive and TlsSend share Stalled to map calls that moved nothing.
 */
#include "TlsServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace search_server {

namespace {

const unsigned char kSessionContext[] = "search_server";

// The reason of OpenSSL's first queued error ("sslv3 alert bad
// certificate"), and the queue emptied; sFallback when none is queued.
std::string TakeErrorText(const char *sFallback) {
  // ERR_get_error gives the earliest queued error; the rest are cleared so a later step cannot
  // report them.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return sFallback;
  const char *reason = ERR_reason_error_string(code);
  // A code with no known reason string is still reported, by number.
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// Returns false so that callers can end with a single "return Fail(...)"; sError becomes "what:
// reason".
bool Fail(const std::string &sWhat, std::string &sError) {
  sError = sWhat + ": " + TakeErrorText("failed");
  return false;
}

}  // namespace

void SslFree::operator()(SSL *ssl) const { SSL_free(ssl); }

TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

bool TlsContext::Load(const std::string &sCert, const std::string &sKey,
                      const std::string &sClientCa, std::string &sError) {
  ERR_clear_error();
  // Load may run again on the same object; the earlier context is freed first, and freeing null
  // does nothing.
  SSL_CTX_free(m_ctx);
  m_ctx = SSL_CTX_new(TLS_server_method());
  if (m_ctx == nullptr) return Fail("SSL_CTX_new", sError);
  SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(m_ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A want-write retry may then pass a different buffer address for the same bytes, and a write
  // may return after sending part of them.
  SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(m_ctx, sCert.c_str()) != 1)
    return Fail("--tls-cert: cannot use " + sCert, sError);
  if (SSL_CTX_use_PrivateKey_file(m_ctx, sKey.c_str(), SSL_FILETYPE_PEM) != 1)
    return Fail("--tls-key: cannot use " + sKey, sError);
  // Catches a key file that loads but does not belong to the certificate.
  if (SSL_CTX_check_private_key(m_ctx) != 1)
    return Fail("--tls-key: " + sKey + " is not the key of " + sCert, sError);
  // Sessions resume across connections; the context names them, which
  // resuming with client certificates requires.
  SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_SERVER);
  // The length leaves out the string's terminating NUL.
  SSL_CTX_set_session_id_context(m_ctx, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_num_tickets(m_ctx, 1);
  m_bClientCa = !sClientCa.empty();
  if (m_bClientCa) {
    if (SSL_CTX_load_verify_locations(m_ctx, sClientCa.c_str(), nullptr) != 1)
      return Fail("--tls-client-ca: cannot use " + sClientCa, sError);
    // These CA names go to the client in the certificate request; the list passes to the context
    // on the next line.
    STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(sClientCa.c_str());
    if (names == nullptr) return Fail("--tls-client-ca: no CA in " + sClientCa, sError);
    SSL_CTX_set_client_CA_list(m_ctx, names);
    // With these flags, a client that shows no certificate fails the handshake.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  ERR_clear_error();
  return true;
}

SslPtr TlsContext::Accept(int fd) const {
  SslPtr ssl(SSL_new(m_ctx));
  // When SSL_set_fd fails, the SslPtr's destructor frees the SSL object as the function returns
  // null.
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // Makes SSL_do_handshake act as the server side.
  SSL_set_accept_state(ssl.get());
  return ssl;
}

TlsStep StepHandshake(SSL *ssl, std::string *psWhy) {
  ERR_clear_error();
  // errno is zeroed so that an SSL_ERROR_SYSCALL with errno 0 can be told apart from a socket
  // error.
  errno = 0;
  const int r = SSL_do_handshake(ssl);
  if (r == 1) return TlsStep::kDone;
  const int nErrno = errno;
  switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return TlsStep::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStep::kWantWrite;
    // With errno 0, the peer ended the connection or OpenSSL queued its own reason.
    case SSL_ERROR_SYSCALL:
      *psWhy = nErrno != 0 ? std::string(strerror(nErrno))
                           : TakeErrorText("connection closed during the handshake");
      break;
    case SSL_ERROR_ZERO_RETURN:
      *psWhy = "connection closed during the handshake";
      break;
    default:
      *psWhy = TakeErrorText("handshake failed");
      break;
  }
  ERR_clear_error();
  return TlsStep::kFailed;
}

bool SessionResumed(SSL *ssl) { return SSL_session_reused(ssl) == 1; }

bool PeerCertificateVerified(SSL *ssl) {
  // The get1 call returns a reference the caller must free; X509_free accepts null.
  X509 *peer = SSL_get1_peer_certificate(ssl);
  // X509_V_OK is also the result when no certificate was shown, so the peer must be present too.
  const bool bVerified = peer != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
  X509_free(peer);
  return bVerified;
}

namespace {

// The -1 or 0 of a read or write that moved nothing, as TlsReceive says.
ssize_t Stalled(SSL *ssl, int r, int nErrno) {
  // For example, a read after the peer's close_notify gives SSL_ERROR_ZERO_RETURN and returns 0,
  // like recv at the end.
  switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      // An end of TCP without close_notify counts as an end, in line with
      // SSL_OP_IGNORE_UNEXPECTED_EOF.
      if (nErrno == 0) return 0;
      errno = nErrno;
      return -1;
    default:
      ERR_clear_error();
      errno = EPROTO;
      return -1;
  }
}

// SSL_read and SSL_write take an int, so a larger request moves at most INT_MAX bytes and the
// caller sees a partial count.
int ClampToInt(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

ssize_t TlsReceive(SSL *ssl, char *buf, size_t n) {
  ERR_clear_error();
  errno = 0;
  const int r = SSL_read(ssl, buf, ClampToInt(n));
  return r > 0 ? r : Stalled(ssl, r, errno);
}

ssize_t TlsSend(SSL *ssl, const char *p, size_t n) {
  ERR_clear_error();
  errno = 0;
  const int r = SSL_write(ssl, p, ClampToInt(n));
  if (r > 0) return r;
  const ssize_t s = Stalled(ssl, r, errno);
  // Unlike TlsReceive, the peer's end still fails the send, reported as EPIPE.
  if (s == 0) errno = EPIPE;  // nothing can be sent after the end
  return -1;
}

bool TlsWantsWrite(SSL *ssl) { return SSL_want_write(ssl) != 0; }

bool TlsHasPending(SSL *ssl) { return SSL_pending(ssl) > 0; }

void TlsCloseNotify(SSL *ssl) {
  ERR_clear_error();
  // The result is ignored: a single call sends close_notify and does not wait for the peer's.
  SSL_shutdown(ssl);
  ERR_clear_error();
}

}  // namespace search_server
