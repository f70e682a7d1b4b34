// orvik.hpp: a small C++17 face over the library, header only.
//
//   orvik::Options options;
//   options.timeout_ms = 2000;
//   const orvik::Client client("127.0.0.1:5000,127.0.0.1:5001", 0, options);
//   orvik::Reply r = client.search("tea");
//   if (r) std::cout << r.text(); else std::cerr << r.message() << "\n";
//
// Client's search() refuses words that the server would read as a
// maintenance command (or that carry the request envelope's tags), so a
// search box cannot stop a server; command() sends commands. orvik::Request
// is the non-blocking request engine for event loops (see
// orvik_request_start in OrvikAgentAPI.h).
//
// A Reply owns the text the library handed out and gives it back with
// orvik_free when it dies: movable, not copyable. It also holds the call's
// status code and, on failure, the library's reason. Nothing here throws of
// its own accord, so it builds with -fno-exceptions (only the standard
// library's own out-of-memory failure remains, as everywhere).
//
// Thread safety: as orvik_query's; a Reply belongs to one thread at a time.
#ifndef ORVIK_HPP
#define ORVIK_HPP

#if !defined(__cplusplus) || (__cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L))
#error "orvik.hpp needs C++17 or later (OrvikAgentAPI.h is the C interface)"
#endif

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "OrvikAgentAPI.h"

namespace orvik {

namespace detail {
struct ReplyAccess;
}

class Reply {
 public:
  Reply() = default;
  Reply(Reply &&other) noexcept { *this = std::move(other); }
  Reply &operator=(Reply &&other) noexcept {
    if (this != &other) {
      Reset();
      text_ = std::exchange(other.text_, nullptr);
      size_ = std::exchange(other.size_, 0);
      status_ = std::exchange(other.status_, ORVIK_E_ARGUMENT);
      message_ = std::move(other.message_);
      other.message_.clear();
    }
    return *this;
  }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply() { Reset(); }

  // ORVIK_OK, or the ORVIK_E_* code of the failure.
  int status() const { return status_; }
  bool ok() const { return status_ == ORVIK_OK; }
  explicit operator bool() const { return ok(); }

  // The reply text (may hold NUL bytes; a NUL follows it); empty on failure.
  std::string_view text() const { return std::string_view(text_ != nullptr ? text_ : "", size_); }

  // On failure, where and why ("query to HOST:PORT failed at STEP: REASON");
  // empty on success.
  const std::string &message() const { return message_; }

  // Gives up ownership: the caller frees the text with orvik_free.
  char *release() {
    size_ = 0;
    return std::exchange(text_, nullptr);
  }

 private:
  friend struct detail::ReplyAccess;

  void Reset() {
    if (text_ != nullptr) orvik_free(text_);
    text_ = nullptr;
    size_ = 0;
  }

  char *text_ = nullptr;
  std::size_t size_ = 0;
  int status_ = ORVIK_E_ARGUMENT;  // a default Reply holds no answer
  std::string message_;
};

// Everything a call takes besides its hosts and text.
struct Options {
  int start = 0;
  int page_count = 30;
  int index = 1;               // the index that search() asks
  int timeout_ms = 0;          // the whole call; 0: no limit
  int connect_budget_ms = 0;   // 0: the library's default
  int attempt_budget_ms = 0;   // 0: the library's default
  int cancel_fd = -1;          // blocking calls: see orvik_query_cancellable
  // TLS (see struct orvik_options): off by default; empty names: none.
  bool tls = false;
  std::string tls_ca_file, tls_ca_path, tls_cert_file, tls_key_file;
  bool tls_insecure_no_verify = false;  // accept ANY certificate: tests only

  // The C form; its names point into this object, which must outlive it.
  struct orvik_options c_options() const {
    struct orvik_options o = ORVIK_OPTIONS_INIT;
    o.timeout_ms = timeout_ms;
    o.connect_budget_ms = connect_budget_ms;
    o.attempt_budget_ms = attempt_budget_ms;
    o.cancel_fd = cancel_fd;
    o.tls = tls ? 1 : 0;
    auto name = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    o.tls_ca_file = name(tls_ca_file);
    o.tls_ca_path = name(tls_ca_path);
    o.tls_cert_file = name(tls_cert_file);
    o.tls_key_file = name(tls_key_file);
    o.tls_insecure_no_verify = tls_insecure_no_verify ? 1 : 0;
    return o;
  }
};

// The earlier options of Query (its fields are Options' own).
struct QueryOptions {
  int start = 0;
  int page_count = 30;
  int timeout_ms = 0;  // the whole call; 0: no limit
  int cancel_fd = -1;  // see orvik_query_cancellable; -1: none
};

namespace detail {

// Fills a Reply from a call's outcome.
struct ReplyAccess {
  static Reply Make(int status, char *text, std::size_t size, const char *message) {
    Reply r;
    r.status_ = status;
    r.text_ = text;
    r.size_ = size;
    if (status != ORVIK_OK) r.message_ = message != nullptr ? message : "";
    return r;
  }
};

}  // namespace detail

// Sends text to host:port and waits for the reply (see orvik_query). A text
// holding a NUL byte cannot be sent whole and is refused (ORVIK_E_ARGUMENT)
// without a connection.
inline Reply Query(const std::string &host, int port, std::string_view text,
                   const QueryOptions &options = QueryOptions()) {
  if (text.find('\0') != std::string_view::npos)
    return detail::ReplyAccess::Make(ORVIK_E_ARGUMENT, nullptr, 0,
                             "query refused: text holds a NUL byte");
  const std::string request(text);
  char *reply = nullptr;
  std::size_t size = 0;
  const int status =
      orvik_query_cancellable(host.c_str(), port, request.c_str(), options.start,
                              options.page_count, options.timeout_ms, options.cancel_fd,
                              &reply, &size);
  return detail::ReplyAccess::Make(status, reply, size, status != ORVIK_OK ? orvik_last_error() : nullptr);
}

// The request text of a search of words in index (decimal digits): the
// words wrapped in the index envelope. Words that the server would read as
// a maintenance command, or that carry the envelope's tags, give an empty
// text (a search of nothing), never a command: see orvik_search_text.
inline std::string SearchRequest(std::string_view words, std::string_view index = "1") {
  int number = 0;
  for (char c : index) {
    if (c < '0' || c > '9' || number > 214748363) return std::string();
    number = number * 10 + (c - '0');
  }
  if (index.empty() || words.find('\0') != std::string_view::npos) return std::string();
  const std::string w(words);
  char *text = nullptr;
  if (orvik_search_text(w.c_str(), number, &text) != ORVIK_OK) return std::string();
  std::string s(text);
  orvik_free(text);
  return s;
}

// One request driven without blocking by the caller's loop: the engine of
// OrvikAgentAPI.h (orvik_request_*) with ownership. Movable, not copyable;
// destroying a pending request cancels it and closes its connection.
class Request {
 public:
  Request() = default;
  Request(Request &&other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        status_(std::exchange(other.status_, ORVIK_E_ARGUMENT)),
        message_(std::move(other.message_)) {}
  Request &operator=(Request &&other) noexcept {
    if (this != &other) {
      orvik_request_free(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
      status_ = std::exchange(other.status_, ORVIK_E_ARGUMENT);
      message_ = std::move(other.message_);
    }
    return *this;
  }
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;
  ~Request() { orvik_request_free(handle_); }

  // Starts text to hosts (see orvik_request_start). A request that could not
  // start has ended at once: status() and message() say why.
  static Request Start(const std::string &hosts, int port, std::string_view text,
                       const Options &options = Options()) {
    Request r;
    if (text.find('\0') != std::string_view::npos) {
      r.message_ = "query refused: text holds a NUL byte";
      return r;
    }
    const std::string request(text);
    const struct orvik_options o = options.c_options();
    r.status_ = orvik_request_start(hosts.c_str(), port, request.c_str(), options.start,
                                    options.page_count, &o, &r.handle_);
    if (r.status_ == ORVIK_OK) {
      r.status_ = ORVIK_PENDING;
    } else {
      r.message_ = orvik_last_error();
    }
    return r;
  }

  // A request that ended before it started: status and message as given.
  static Request Ended(int status, std::string message) {
    Request r;
    r.status_ = status;
    r.message_ = std::move(message);
    return r;
  }

  // Moves on without blocking: ORVIK_PENDING, or the outcome.
  int step() {
    if (handle_ != nullptr && status_ == ORVIK_PENDING) status_ = orvik_request_step(handle_);
    return status_;
  }
  bool pending() const { return status_ == ORVIK_PENDING; }

  // The descriptor to wait on (-1: only the time), ORVIK_WAIT_READ or
  // ORVIK_WAIT_WRITE in *events, the milliseconds until step() is due in
  // *timeout_ms (-1: none).
  int wait(int *events, int *timeout_ms) const {
    return orvik_request_wait(pending() ? handle_ : nullptr, events, timeout_ms);
  }

  // Ends a pending request (ORVIK_E_CANCELLED).
  void cancel() {
    if (handle_ != nullptr) orvik_request_cancel(handle_);
    step();
  }

  // The outcome as a Reply (the reply's text moves into it); a pending
  // request gives a Reply with status ORVIK_PENDING.
  Reply take() {
    char *text = nullptr;
    std::size_t size = 0;
    if (handle_ == nullptr)
      return detail::ReplyAccess::Make(status_, nullptr, 0, message_.c_str());
    const int status = orvik_request_take(handle_, &text, &size);
    return detail::ReplyAccess::Make(status, text, size,
                                     status != ORVIK_OK ? orvik_request_error(handle_) : nullptr);
  }

  int status() const { return status_; }

 private:
  orvik_request *handle_ = nullptr;
  int status_ = ORVIK_E_ARGUMENT;
  std::string message_;
};

// A server, or a list that calls fail over between, with the options every
// call takes. search(), command() and query() block the calling thread (as
// orvik_query_ex); the Start forms give Requests for a loop instead.
// Thread-safe: one client may serve many threads at once.
class Client {
 public:
  explicit Client(std::string hosts, int port = 0, Options options = Options())
      : hosts_(std::move(hosts)), port_(port), options_(options) {}

  // Searches the client's index for words. Words that the server would read
  // as a maintenance command, or that carry the envelope's tags, give
  // ORVIK_E_ARGUMENT and nothing is sent.
  Reply search(std::string_view words) const {
    std::string text;
    Reply refused = SearchText(words, &text);
    return text.empty() ? std::move(refused) : Run(text);
  }
  // Sends a maintenance command ("VER", "RELOAD"...; "[CMD]" before it is
  // optional); a command is never sent to a second server of a list.
  Reply command(std::string_view command) const {
    std::string text;
    Reply refused = CommandText(command, &text);
    return text.empty() ? std::move(refused) : Run(text);
  }
  // Sends text as it is.
  Reply query(std::string_view text) const { return Run(text); }

  Request StartSearch(std::string_view words) const {
    std::string text;
    Reply refused = SearchText(words, &text);
    return text.empty() ? Request::Ended(refused.status(), refused.message())
                        : Request::Start(hosts_, port_, text, options_);
  }
  Request StartCommand(std::string_view command) const {
    std::string text;
    Reply refused = CommandText(command, &text);
    return text.empty() ? Request::Ended(refused.status(), refused.message())
                        : Request::Start(hosts_, port_, text, options_);
  }
  Request StartQuery(std::string_view text) const {
    return Request::Start(hosts_, port_, text, options_);
  }

  const std::string &hosts() const { return hosts_; }
  const Options &options() const { return options_; }

 private:
  // The request text of a search in *text, or a refusal (*text empty).
  Reply SearchText(std::string_view words, std::string *text) const {
    if (words.find('\0') != std::string_view::npos)
      return detail::ReplyAccess::Make(ORVIK_E_ARGUMENT, nullptr, 0,
                                       "query refused: words hold a NUL byte");
    const std::string w(words);
    char *built = nullptr;
    const int status = orvik_search_text(w.c_str(), options_.index, &built);
    if (status != ORVIK_OK)
      return detail::ReplyAccess::Make(status, nullptr, 0, orvik_last_error());
    *text = built;
    orvik_free(built);
    return Reply();
  }
  static Reply CommandText(std::string_view command, std::string *text) {
    auto trim = [&command] {
      while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
    };
    trim();
    if (command.substr(0, 5) == "[CMD]") command.remove_prefix(5);
    trim();
    if (command.empty())
      return detail::ReplyAccess::Make(ORVIK_E_ARGUMENT, nullptr, 0, "query refused: empty command");
    *text = "[CMD] ";
    text->append(command.data(), command.size());
    return Reply();
  }
  Reply Run(std::string_view text) const {
    if (text.find('\0') != std::string_view::npos)
      return detail::ReplyAccess::Make(ORVIK_E_ARGUMENT, nullptr, 0,
                                       "query refused: text holds a NUL byte");
    const std::string request(text);
    const struct orvik_options o = options_.c_options();
    char *reply = nullptr;
    std::size_t size = 0;
    const int status = orvik_query_ex(hosts_.c_str(), port_, request.c_str(), options_.start,
                                      options_.page_count, &o, &reply, &size);
    return detail::ReplyAccess::Make(status, reply, size,
                                     status != ORVIK_OK ? orvik_last_error() : nullptr);
  }

  std::string hosts_;
  int port_;
  Options options_;
};

}  // namespace orvik

#endif  // ORVIK_HPP
