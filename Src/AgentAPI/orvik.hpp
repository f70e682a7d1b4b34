// orvik.hpp: a small C++17 face over orvik_query, header only.
//
//   orvik::QueryOptions options;
//   options.timeout_ms = 2000;
//   orvik::Reply r = orvik::Query("127.0.0.1", 5000, orvik::SearchRequest("tea"), options);
//   if (r) std::cout << r.text(); else std::cerr << r.message() << "\n";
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

// What a query asks for besides its text: the fields of orvik_query.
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

// The request a search_agent console sends for a line of words: the words
// wrapped in the index envelope, or the line unchanged when it already holds
// "<index>".
inline std::string SearchRequest(std::string_view words, std::string_view index = "1") {
  if (words.find("<index>") != std::string_view::npos) return std::string(words);
  std::string s = "<index><no>";
  s.append(index.data(), index.size());
  s += "</no><cmd>";
  s.append(words.data(), words.size());
  s += "</cmd></index>";
  return s;
}

}  // namespace orvik

#endif  // ORVIK_HPP
