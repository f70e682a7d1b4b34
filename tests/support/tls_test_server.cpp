// A TLS search server for the tests; see tls_test_server.h.
#include "tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "qlz_blocks.h"

namespace orvik_test {

namespace {

// Loops because SSL_read_ex may hand back fewer bytes than asked. Any read failure, such as a
// closed connection or the 5 s receive timeout that Loop sets, returns false.
bool ReadAll(SSL *ssl, char *p, size_t n) {
  while (n > 0) {
    size_t got = 0;
    if (SSL_read_ex(ssl, p, n, &got) != 1) return false;
    p += got;
    n -= got;
  }
  return true;
}

}  // namespace

// Runs the script through the shell with the directory in single quotes and all output thrown
// away. Returns true only when the shell reports exit status 0.
bool MakeTestCertificates(const std::string &dir) {
  const std::string command = "'" ORVIK_SOURCE_DIR "/tests/support/make_test_certs.sh' '" + dir +
                              "' >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Any failure below returns early with port_ still 0, so ok() is false and no thread starts. ctx_
// is stored as soon as it exists, so the destructor frees it on those early paths too.
TlsTestServer::TlsTestServer(TlsServerConfig config) : config_(std::move(config)) {
  if (config_.reply_frame.empty()) config_.reply_frame = ReplyFrame(CompressToBlock("ok"));
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return;
  ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, config_.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, config_.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  // OpenSSL refuses TLS 1.0 and 1.1 above security level 0, so the level is lowered first. When
  // both flags are set, tls11_only wins.
  if (config_.tls11_only) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  } else if (config_.tls12_only) {
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  }
  // A session id context lets sessions resume while client certificates are being verified. The
  // length leaves out the string's terminating NUL.
  static const unsigned char kContext[] = "orvik-test";
  SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  if (!config_.client_ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, config_.client_ca_file.c_str(), nullptr) != 1) return;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // The port stays 0 from the memset, so bind takes a free port the system picks, and getsockname
  // reads it back into ss.
  const int family = config_.ipv6 ? AF_INET6 : AF_INET;
  listen_fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (config_.ipv6) {
    auto *a = reinterpret_cast<struct sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto *a = reinterpret_cast<struct sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  // A failed socket() call is caught here as well, before bind is tried. The backlog of 64 lets
  // concurrent clients queue while one connection is being served.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&ss), len) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
    return;
  port_ = ntohs(config_.ipv6 ? reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port
                             : reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
  // Started last, so Loop only ever sees a context and a listening socket that are fully set up.
  thread_ = std::thread([this] { Loop(); });
}

// Loop notices stop_ within its 50 ms poll, or after the connection it is serving ends. The socket
// and context are released only once the thread has finished with them.
TlsTestServer::~TlsTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
}

std::vector<std::string> TlsTestServer::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

std::vector<std::string> TlsTestServer::ClientNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_names_;
}

// Serves one connection at a time on this thread, and each connection is closed before the next
// accept.
void TlsTestServer::Loop() {
  while (!stop_) {
    struct pollfd p = {listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    struct timeval tv = {5, 0};  // a client that stalls cannot hold the test
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    Serve(fd);
    close(fd);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    // Adds the thread CPU time spent serving and closing, in microseconds. For t0 = 1 s 900000000
    // ns and t1 = 2 s 100000000 ns it adds 1000000 - 800000 = 200000.
    cpu_us_ += (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_nsec - t0.tv_nsec) / 1000;
  }
}

void TlsTestServer::Serve(int fd) {
  SSL *ssl = SSL_new(static_cast<SSL_CTX *>(ctx_));
  SSL_set_fd(ssl, fd);
  // A failed handshake counts only in failed_, and no request is read or answered.
  if (SSL_accept(ssl) != 1) {
    ++failed_;
    ERR_clear_error();
    SSL_free(ssl);
    // The alert is out; what the client sent after its side of the
    // handshake is read and dropped, so that closing does not reset the
    // connection (which could discard the alert before the client reads it).
    shutdown(fd, SHUT_WR);
    char sink[4096];
    struct timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    return;
  }
  ++handshakes_;
  if (SSL_session_reused(ssl)) ++resumed_;
  // Present only when the client sent a certificate. The common name is copied into a 256-byte
  // buffer, so longer names are cut.
  if (X509 *peer = SSL_get1_peer_certificate(ssl)) {
    char name[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex_);
    client_names_.push_back(name);
    X509_free(peer);
  }
  unsigned char head[4];
  if (ReadAll(ssl, reinterpret_cast<char *>(head), 4)) {
    // The body length is big-endian: bytes 00 00 01 0F give 271.
    const uint32_t n = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    // A body of 1 MiB or more is not read: nothing is recorded and no reply is sent before the
    // connection closes.
    std::string body(n < (1u << 20) ? n : 0, '\0');
    if (n < (1u << 20) && ReadAll(ssl, &body[0], body.size())) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Records the text after the 12 leading bytes of the body. A body of 12 bytes or fewer
        // records an empty string.
        texts_.push_back(body.size() > 12 ? body.substr(12) : std::string());
      }
      size_t done = 0;
      // The whole reply frame goes out in one write, and a failed write is not counted anywhere.
      SSL_write_ex(ssl, config_.reply_frame.data(), config_.reply_frame.size(), &done);
      SSL_shutdown(ssl);
    }
  }
  // Empties this thread's OpenSSL error queue so that errors from one connection do not carry over
  // to the next.
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace orvik_test
