// A TLS search server for the TLS tests: listens on 127.0.0.1 (or ::1) at a
// port the system chooses, does the TLS handshake with the certificate it is
// given, reads one request frame per connection and answers a fixed reply
// frame. It counts handshakes, and how many resumed a session. One
// connection at a time, on a thread of its own. POSIX, OpenSSL builds.
#ifndef ORVIK_TEST_TLS_TEST_SERVER_H
#define ORVIK_TEST_TLS_TEST_SERVER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik_test {

struct TlsServerConfig {
  std::string cert_file, key_file;
  std::string client_ca_file;  // set: client certificates are required and checked
  bool tls12_only = false;     // TLS 1.2 at most
  bool tls11_only = false;     // TLS 1.1 at most (no version a client of ours takes)
  bool ipv6 = false;           // ::1 instead of 127.0.0.1
  std::string reply_frame;     // what every request gets (empty: a frame holding "ok")
};

class TlsTestServer {
 public:
  explicit TlsTestServer(TlsServerConfig config);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer &) = delete;
  TlsTestServer &operator=(const TlsTestServer &) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  int Handshakes() const { return handshakes_; }      // completed
  int Resumed() const { return resumed_; }            // of them, resumed
  int FailedHandshakes() const { return failed_; }
  long long CpuMicros() const { return cpu_us_; }     // the server thread's, serving
  std::vector<std::string> Texts() const;             // request texts read
  std::vector<std::string> ClientNames() const;       // client certificates' CNs

 private:
  void Loop();
  void Serve(int fd);

  TlsServerConfig config_;
  void *ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0}, resumed_{0}, failed_{0};
  std::atomic<long long> cpu_us_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> texts_, client_names_;
  std::thread thread_;
};

// Makes the test certificates (support/make_test_certs.sh) in dir; false
// when openssl is missing or fails.
bool MakeTestCertificates(const std::string &dir);

}  // namespace orvik_test

#endif  // ORVIK_TEST_TLS_TEST_SERVER_H
