// CTlsConnection over OpenSSL; see TlsClient.h.
//
// Contexts (trust store, client certificate, verification) are made once
// per distinct settings and shared by every connection that uses them:
// loading the system's trust store costs far more than a resumed handshake.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>

#include "OrvikAgentAPI.h"
#include "Resolver.h"
#include "TlsClient.h"
#include "TlsSessionCache.h"

namespace {

// Most distinct settings whose contexts are kept; beyond it, the oldest is
// dropped (connections still using it keep their reference).
constexpr size_t kMaxContexts = 16;

// Joins every setting that shapes a context, one per line. Begin also puts it in front of each
// session key, so a session is only offered under the settings it was made with.
std::string SettingsKey(const TlsSettings &s) {
  return s.sCaFile + '\n' + s.sCaPath + '\n' + s.sCertFile + '\n' + s.sKeyFile + '\n' +
         (s.bNoVerify ? "no-verify" : "verify");
}

// OpenSSL's words for the oldest error in its queue, or sFallback.
std::string OpenSslWords(const char *sFallback) {
  // Peeks rather than pops, so the queue is left for callers that read it again.
  const unsigned long e = ERR_peek_error();
  if (e == 0) return sFallback;
  const char *sReason = ERR_reason_error_string(e);
  return sReason != nullptr ? sReason : sFallback;
}

int NewSessionIndex() {
  // This is a function-local static, so the slot is allocated once, on first use, however many
  // threads call it.
  static const int nIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return nIndex;
}

// A session the server gave (at the end of the handshake, or in a TLS 1.3
// ticket read with the reply): kept under the connection's key.
int OnNewSession(SSL *pSsl, SSL_SESSION *pSession) {
  const auto *pKey = static_cast<const std::string *>(SSL_get_ex_data(pSsl, NewSessionIndex()));
  // Returning 0 leaves the session's reference with OpenSSL, while returning 1 tells it the
  // callback kept that reference.
  if (pKey == nullptr) return 0;
  KeepTlsSession(*pKey, pSession);
  return 1;  // the cache holds the reference now
}

// A context for settings, made or found. Null with *psWhy on failure.
SSL_CTX *ContextFor(const TlsSettings &settings, std::string *psWhy) {
  static std::mutex mutex;
  static auto *pContexts = new std::map<std::string, SSL_CTX *>;
  const std::string sKey = SettingsKey(settings);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = pContexts->find(sKey);
  if (it != pContexts->end()) {
    // A found context gets one more reference, which the caller owns and drops once SSL_new holds
    // its own.
    SSL_CTX_up_ref(it->second);
    return it->second;
  }
  // Cleared so that the words of any failure below come from this setup, not from an older error.
  ERR_clear_error();
  SSL_CTX *pCtx = SSL_CTX_new(TLS_client_method());
  if (pCtx == nullptr) {
    *psWhy = "SSL_CTX_new: " + OpenSslWords("no memory");
    return nullptr;
  }
  // Frees the new context on every early return below; release() hands it over only on success.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(pCtx, &SSL_CTX_free);
  SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION);
  SSL_CTX_set_options(pCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);  // the frame's length tells a cut reply
  SSL_CTX_set_verify(pCtx, settings.bNoVerify ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  // A CA file or folder replaces the system's store rather than adding to it.
  const bool bOwnCa = !settings.sCaFile.empty() || !settings.sCaPath.empty();
  if (bOwnCa ? SSL_CTX_load_verify_locations(
                   pCtx, settings.sCaFile.empty() ? nullptr : settings.sCaFile.c_str(),
                   settings.sCaPath.empty() ? nullptr : settings.sCaPath.c_str()) != 1
             : SSL_CTX_set_default_verify_paths(pCtx) != 1) {
    *psWhy = "cannot read the CA " +
             (settings.sCaFile.empty() ? "folder " + settings.sCaPath
                                       : "file " + settings.sCaFile) +
             ": " + OpenSslWords("unreadable");
    return nullptr;
  }
  if (!settings.sCertFile.empty()) {
    const std::string &sKeyFile = settings.sKeyFile.empty() ? settings.sCertFile : settings.sKeyFile;
    if (SSL_CTX_use_certificate_chain_file(pCtx, settings.sCertFile.c_str()) != 1) {
      *psWhy = "cannot read the client certificate " + settings.sCertFile + ": " +
               OpenSslWords("unreadable");
      return nullptr;
    }
    // Loading both files is not enough: SSL_CTX_check_private_key fails when the key does not
    // match the certificate.
    if (SSL_CTX_use_PrivateKey_file(pCtx, sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(pCtx) != 1) {
      *psWhy = "cannot use the client key " + sKeyFile + ": " + OpenSslWords("unreadable");
      return nullptr;
    }
  }
  // OpenSSL keeps no sessions of its own. Each new session reaches OnNewSession, which moves it
  // into the shared TlsSessionCache.
  SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(pCtx, OnNewSession);
  // At the bound, the first context in the map's key order leaves the table. Freeing it drops only
  // the table's reference.
  if (pContexts->size() >= kMaxContexts) {
    SSL_CTX_free(pContexts->begin()->second);
    pContexts->erase(pContexts->begin());
  }
  (*pContexts)[sKey] = pCtx;
  // SSL_CTX_new gave one reference, so after this there are two: one stored in the table and one
  // handed over by release().
  SSL_CTX_up_ref(pCtx);  // one for the table, one for the caller
  return ctx.release();
}

}  // namespace

struct CTlsConnection::State {
  SSL *pSsl = nullptr;
  std::string sSessionKey;
  std::string sHost;
  bool bOfferedSession = false;

  ~State() {
    if (pSsl != nullptr) SSL_free(pSsl);
  }
};

void CTlsConnection::StateDeleter::operator()(State *p) const { delete p; }

CTlsConnection::CTlsConnection() = default;
CTlsConnection::~CTlsConnection() = default;

int CTlsConnection::Begin(SOCKET s, const TlsSettings &settings, const std::string &sHost,
                          const std::string &sKey, QueryFailure *pFailure) {
  // A new State replaces any earlier one and frees its SSL, so Begin may run again on the same
  // object.
  m_pState.reset(new State);
  State &state = *m_pState;
  state.sHost = sHost;
  state.sSessionKey = SettingsKey(settings) + '\n' + sKey;
  std::string sWhy;
  SSL_CTX *pCtx = ContextFor(settings, &sWhy);
  if (pCtx == nullptr) return SetFailure(pFailure, ORVIK_E_TLS, "tls", sWhy);
  state.pSsl = SSL_new(pCtx);
  SSL_CTX_free(pCtx);  // the connection holds its own reference
  if (state.pSsl == nullptr || SSL_set_fd(state.pSsl, static_cast<int>(s)) != 1)
    return SetFailure(pFailure, ORVIK_E_NOMEM, "tls", "SSL_new: " + OpenSslWords("no memory"));
  // OpenSSL keeps a pointer to sSessionKey, not a copy. State owns the SSL, so the key lives as
  // long as any callback can read it.
  SSL_set_ex_data(state.pSsl, NewSessionIndex(), &state.sSessionKey);
  ResolvedAddress numeric;
  // A numeric host gets no server name extension and is checked as an IP address. Any other host
  // is sent as the server name and checked as a DNS name.
  const bool bAddress = ReadNumericAddress(sHost, AF_UNSPEC, &numeric);
  if (!bAddress) SSL_set_tlsext_host_name(state.pSsl, sHost.c_str());
  if (!settings.bNoVerify) {
    const int ok = bAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state.pSsl), sHost.c_str())
                            : SSL_set1_host(state.pSsl, sHost.c_str());
    if (ok != 1) return SetFailure(pFailure, ORVIK_E_TLS, "tls", "cannot check the name " + sHost);
  }
  // TakeTlsSession hands over a reference and SSL_set_session takes its own, so this one is freed
  // either way. bOfferedSession lets a failed handshake drop the session.
  if (SSL_SESSION *pSession = TakeTlsSession(state.sSessionKey)) {
    state.bOfferedSession = SSL_set_session(state.pSsl, pSession) == 1;
    SSL_SESSION_free(pSession);
  }
  // Puts the connection in client mode, so Handshake starts by writing; that is why m_nEvents
  // starts as POLLOUT.
  SSL_set_connect_state(state.pSsl);
  m_nEvents = POLLOUT;
  return ORVIK_OK;
}

namespace {

// The words for a TLS failure, naming the check that failed.
std::string DescribeTlsFault(SSL *pSsl, const std::string &sHost) {
  const unsigned long e = ERR_peek_error();
  const int nReason = ERR_GET_REASON(e);
  const long nVerify = SSL_get_verify_result(pSsl);
  // A verification failure shows either as that reason in the queue or, with the queue empty, as a
  // verify result other than X509_V_OK. The switch then names the check that failed.
  if (nReason == SSL_R_CERTIFICATE_VERIFY_FAILED || (e == 0 && nVerify != X509_V_OK)) {
    switch (nVerify) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "name mismatch: the server's certificate does not name " + sHost;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate expired: the server's certificate is no longer valid";
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate not yet valid";
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
        return std::string("untrusted issuer: ") + X509_verify_cert_error_string(nVerify);
      default:
        return std::string("certificate rejected: ") + X509_verify_cert_error_string(nVerify);
    }
  }
  // Otherwise the reason code picks the words. A handshake-failure alert is read as the server
  // asking for a client certificate.
  switch (nReason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return "no shared protocol version (TLS 1.2 at least)";
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      return "peer certificate required: the server wants a client certificate";
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      return "peer certificate required: the server did not accept the client certificate";
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
      return std::string("the server does not speak TLS (") + ERR_reason_error_string(e) + ")";
    default:
      break;
  }
  // Any other fault gives OpenSSL's own reason, or "unknown reason" when the queue is empty or has
  // no text for it.
  return std::string("TLS failed: ") + (e != 0 && ERR_reason_error_string(e) != nullptr
                                             ? ERR_reason_error_string(e)
                                             : "unknown reason");
}

}  // namespace

int CTlsConnection::Handshake(QueryFailure *pFailure) {
  State &state = *m_pState;
  // SSL_get_error reads the error queue, so the queue must hold only this call's errors.
  ERR_clear_error();
  const int rc = SSL_do_handshake(state.pSsl);
  if (rc == 1) return ORVIK_OK;
  const int nErr = SSL_get_error(state.pSsl, rc);
  if (nErr == SSL_ERROR_WANT_READ || nErr == SSL_ERROR_WANT_WRITE) {
    m_nEvents = nErr == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    return kExchangePending;
  }
  // A failed handshake that offered a cached session drops it, so the next attempt makes a full
  // handshake.
  if (state.bOfferedSession) ForgetTlsSession(state.sSessionKey);
  std::string sWhy;
  // A clean close, or a syscall error with nothing queued, means the transport ended. A negative
  // rc with an errno names the system error, and anything else is the server closing.
  if (nErr == SSL_ERROR_ZERO_RETURN || (nErr == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    const int nSys = SocketErrno();
    sWhy = nErr == SSL_ERROR_SYSCALL && rc < 0 && nSys != 0
               ? std::string("handshake cut: ") + strerror(nSys)
               : "handshake cut: the server closed the connection";
  } else {
    sWhy = DescribeTlsFault(state.pSsl, state.sHost);
  }
  // Cleared so the next call on this thread starts with an empty queue.
  ERR_clear_error();
  return SetFailure(pFailure, ORVIK_E_TLS, "tls", sWhy);
}

namespace {

// The outcome of an SSL_read_ex / SSL_write_ex that did not move bytes.
long IoFault(SSL *pSsl, int rc, short *pnEvents, int *pErr, const char *sStep,
             const std::string &sHost, QueryFailure *pFailure) {
  // Maps OpenSSL's outcome onto the recv()/send() contract. A wait gives -1 with EAGAIN and sets
  // the events, and a close_notify gives 0. A syscall failure with nothing queued gives -1 with
  // the socket error, or 0 when there is none. Any other fault gives -2 with the failure filled
  // in.
  const int nErr = SSL_get_error(pSsl, rc);
  switch (nErr) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      *pnEvents = nErr == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      *pErr = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        *pErr = SocketErrno();
        if (*pErr == 0) return 0;
        return -1;
      }
      break;
    default:
      break;
  }
  const std::string sWhy = DescribeTlsFault(pSsl, sHost);
  ERR_clear_error();
  SetFailure(pFailure, ORVIK_E_TLS, sStep, sWhy);
  return -2;
}

}  // namespace

long CTlsConnection::Write(const char *p, size_t n, int *pErr, const char *sStep,
                           QueryFailure *pFailure) {
  ERR_clear_error();
  size_t nDone = 0;
  const int rc = SSL_write_ex(m_pState->pSsl, p, n, &nDone);
  if (rc == 1) return static_cast<long>(nDone);
  const long nResult =
      IoFault(m_pState->pSsl, rc, &m_nEvents, pErr, sStep, m_pState->sHost, pFailure);
  if (nResult == -1 && (*pErr == EPIPE || *pErr == ECONNRESET)) {
    // A TLS 1.3 server that refuses the client's certificate says so in an
    // alert after the client's side of the handshake is over, and closes:
    // the alert, if it came, is the reason.
    char byte;
    size_t nGot = 0;
    ERR_clear_error();
    const int rcRead = SSL_read_ex(m_pState->pSsl, &byte, 1, &nGot);
    // Only an OpenSSL protocol error replaces the outcome with -2. A read that gets data, waits or
    // ends on the socket leaves the write's -1 and *pErr as they were.
    if (rcRead != 1 && SSL_get_error(m_pState->pSsl, rcRead) == SSL_ERROR_SSL) {
      SetFailure(pFailure, ORVIK_E_TLS, sStep, DescribeTlsFault(m_pState->pSsl, m_pState->sHost));
      ERR_clear_error();
      return -2;
    }
    ERR_clear_error();
  }
  return nResult;
}

long CTlsConnection::Read(char *p, size_t n, int *pErr, const char *sStep,
                          QueryFailure *pFailure) {
  ERR_clear_error();
  size_t nGot = 0;
  const int rc = SSL_read_ex(m_pState->pSsl, p, n, &nGot);
  if (rc == 1) return static_cast<long>(nGot);
  // POLLIN is the default wait for a read; IoFault changes it to POLLOUT when OpenSSL must write
  // first.
  m_nEvents = POLLIN;
  return IoFault(m_pState->pSsl, rc, &m_nEvents, pErr, sStep, m_pState->sHost, pFailure);
}

void CTlsConnection::Finish() {
  // Does nothing before Begin, or after a Begin that failed before an SSL existed.
  if (m_pState == nullptr || m_pState->pSsl == nullptr) return;
  // close_notify if the socket takes it at once; either way the session was
  // ended cleanly, and a connection freed without that would mark it as
  // not to be resumed.
  ERR_clear_error();
  SSL_shutdown(m_pState->pSsl);
  SSL_set_shutdown(m_pState->pSsl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  ERR_clear_error();
}

bool CTlsConnection::Resumed() const {
  // False before Begin, after a failed SSL_new, and until a handshake has reused the offered
  // session.
  return m_pState != nullptr && m_pState->pSsl != nullptr && SSL_session_reused(m_pState->pSsl) == 1;
}
