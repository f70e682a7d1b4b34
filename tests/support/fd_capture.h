// Captures what the process writes to a file descriptor (1 or 2) while the
// object lives, for tests of messages printed to standard output or error.
#ifndef ORVIK_TEST_FD_CAPTURE_H
#define ORVIK_TEST_FD_CAPTURE_H

#include <string>

namespace orvik_test {

class FdCapture {
 public:
  // Starts capturing fd (flushes stdio first).
  explicit FdCapture(int fd);
  // Restores fd if Finish() was not called.
  ~FdCapture();
  FdCapture(const FdCapture &) = delete;
  FdCapture &operator=(const FdCapture &) = delete;

  // Flushes stdio, restores fd and returns everything written meanwhile.
  std::string Finish();

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_FD_CAPTURE_H
