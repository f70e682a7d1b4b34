// The properties the handshake fuzzer checks, shared with the test that
// replays its seed inputs. Arbitrary bytes as what a client sends to
// search_server's TLS port: they go to a server-side SSL object of the
// server's own context (TlsServer.h) over a memory BIO pair, a piece at a
// time, and the server's handshake is stepped (StepHandshake) as the loop
// steps it. No socket. CheckHandshake returns null when the properties hold,
// or a short description of the fault.
//
// The first byte chooses the context (bit 0: client certificates required)
// and where the rest is cut in two.
#ifndef ORVIK_SEARCH_SERVER_HANDSHAKE_FUZZ_CHECKS_H
#define ORVIK_SEARCH_SERVER_HANDSHAKE_FUZZ_CHECKS_H

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "TlsServer.h"

namespace search_fuzz {

// How the handshake with the input ended.
enum class HandshakeEnd { kWantsMore, kFailed, kDone };

// A self-signed ECDSA P-256 certificate for localhost and its key, written as
// PEM files in a fresh folder (the context reads files); false on failure.
inline bool WriteSelfSigned(const std::string &sDir) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  bool bOk = key != nullptr && cert != nullptr;
  if (bOk) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    bOk = X509_sign(cert, key, EVP_sha256()) > 0;
  }
  FILE *fc = bOk ? fopen((sDir + "/cert.pem").c_str(), "w") : nullptr;
  FILE *fk = bOk ? fopen((sDir + "/key.pem").c_str(), "w") : nullptr;
  bOk = fc != nullptr && fk != nullptr && PEM_write_X509(fc, cert) == 1 &&
        PEM_write_PrivateKey(fk, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (fc != nullptr) fclose(fc);
  if (fk != nullptr) fclose(fk);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bOk;
}

// The two server contexts, made once: without and with client certificates.
inline const search_server::TlsContext *Context(bool bClientCa) {
  static search_server::TlsContext *contexts = []() {
    auto *made = new search_server::TlsContext[2];
    char dir[] = "/tmp/handshake_fuzz_XXXXXX";
    std::string sError;
    const bool bOk = mkdtemp(dir) != nullptr && WriteSelfSigned(dir) &&
                     made[0].Load(std::string(dir) + "/cert.pem", std::string(dir) + "/key.pem",
                                  "", sError) &&
                     made[1].Load(std::string(dir) + "/cert.pem", std::string(dir) + "/key.pem",
                                  std::string(dir) + "/cert.pem", sError);
    unlink((std::string(dir) + "/cert.pem").c_str());
    unlink((std::string(dir) + "/key.pem").c_str());
    rmdir(dir);
    if (!bOk) {
      fprintf(stderr, "handshake fuzz: no server context: %s\n", sError.c_str());
      abort();
    }
    return made;
  }();
  return &contexts[bClientCa ? 1 : 0];
}

// Whether out holds whole TLS records and nothing else (content types 20 to
// 24, at most 2^14 + 2048 bytes each), as every byte the server sends must
// be. (The version field is not checked: an alert to a ClientHello of an
// unknown version carries that version.)
inline bool AllRecords(const std::string &out) {
  size_t at = 0;
  while (at + 5 <= out.size()) {
    const unsigned char type = static_cast<unsigned char>(out[at]);
    const size_t n = (static_cast<size_t>(static_cast<unsigned char>(out[at + 3])) << 8) |
                     static_cast<unsigned char>(out[at + 4]);
    if (type < 20 || type > 24 || n > (1u << 14) + 2048) return false;
    at += 5 + n;
  }
  return at == out.size();
}

// Feeds the input's bytes after the first, in two pieces, stepping the
// handshake after each as the loop would; *pEnd says how it ended.
inline const char *CheckHandshake(const uint8_t *data, size_t size,
                                  HandshakeEnd *pEnd = nullptr) {
  using search_server::TlsStep;
  if (size == 0) return nullptr;
  BIO *inner = nullptr, *network = nullptr;
  if (BIO_new_bio_pair(&inner, 1 << 17, &network, 1 << 17) != 1) return "no BIO pair";
  search_server::SslPtr ssl(SSL_new(Context(data[0] & 1)->Raw()));
  SSL_set_bio(ssl.get(), inner, inner);
  SSL_set_accept_state(ssl.get());
  const char *rest = reinterpret_cast<const char *>(data + 1);
  const size_t nRest = size - 1;
  const size_t cut = nRest == 0 ? 0 : (data[0] >> 1) % (nRest + 1);
  std::string out;
  TlsStep step = TlsStep::kWantRead;
  const char *fault = nullptr;
  for (const auto &piece : {std::make_pair(rest, cut), std::make_pair(rest + cut, nRest - cut)}) {
    if (step != TlsStep::kWantRead && step != TlsStep::kWantWrite) break;
    if (piece.second > 0 && BIO_write(network, piece.first, static_cast<int>(piece.second)) !=
                                static_cast<int>(piece.second))
      fault = "the pair did not take the input";
    std::string sWhy;
    step = search_server::StepHandshake(ssl.get(), &sWhy);
    if (step == TlsStep::kFailed && sWhy.empty()) fault = "a failed step without a reason";
    if (ERR_peek_error() != 0) fault = "the step left errors queued";
    char buf[4096];
    for (int n; (n = BIO_read(network, buf, sizeof buf)) > 0;) out.append(buf, n);
  }
  if (fault == nullptr && !AllRecords(out)) fault = "the server sent what is not TLS records";
  if (pEnd != nullptr)
    *pEnd = step == TlsStep::kDone     ? HandshakeEnd::kDone
            : step == TlsStep::kFailed ? HandshakeEnd::kFailed
                                       : HandshakeEnd::kWantsMore;
  BIO_free(network);
  return fault;
}

}  // namespace search_fuzz

#endif  // ORVIK_SEARCH_SERVER_HANDSHAKE_FUZZ_CHECKS_H
