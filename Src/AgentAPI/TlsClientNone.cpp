// CTlsConnection in a build without TLS; see TlsClient.h.
#include "OrvikAgentAPI.h"
#include "TlsClient.h"

// An empty State keeps the unique_ptr member and its deleter complete in this build.
struct CTlsConnection::State {};

void CTlsConnection::StateDeleter::operator()(State *p) const { delete p; }

CTlsConnection::CTlsConnection() = default;
CTlsConnection::~CTlsConnection() = default;

// Begin always fails with ORVIK_E_TLS. The other calls fail the same way if they are reached.
int CTlsConnection::Begin(SOCKET, const TlsSettings &, const std::string &, const std::string &,
                          QueryFailure *pFailure) {
  return SetFailure(pFailure, ORVIK_E_TLS, "tls", "TLS is not built into this library");
}

int CTlsConnection::Handshake(QueryFailure *pFailure) {
  return SetFailure(pFailure, ORVIK_E_TLS, "tls", "TLS is not built into this library");
}

// -2 is the TLS-fault result of Write and Read, with the failure filed under the caller's step.
long CTlsConnection::Write(const char *, size_t, int *, const char *sStep, QueryFailure *pFailure) {
  SetFailure(pFailure, ORVIK_E_TLS, sStep, "TLS is not built into this library");
  return -2;
}

long CTlsConnection::Read(char *, size_t, int *, const char *sStep, QueryFailure *pFailure) {
  SetFailure(pFailure, ORVIK_E_TLS, sStep, "TLS is not built into this library");
  return -2;
}

void CTlsConnection::Finish() {}

// No handshake ever runs, so no session is resumed.
bool CTlsConnection::Resumed() const { return false; }
