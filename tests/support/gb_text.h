// Test text in GB2312: lets a test be written with readable UTF-8 characters
// and turns them into the GB2312 (GBK) bytes that the library handles.
#ifndef ORVIK_TEST_GB_TEXT_H
#define ORVIK_TEST_GB_TEXT_H

#include <cstddef>
#include <memory>
#include <string>

namespace orvik_test {

// UTF-8 text to GBK bytes (identical to GB2312 for GB2312 characters).
// Fails the current test when the text has a character GBK lacks.
std::string GB(const std::string &utf8);

// GBK bytes back to UTF-8, for readable failure messages.
std::string Utf8(const std::string &gbk);

// Bytes as space-separated hexadecimal pairs ("B1 B1 BE A9").
std::string Hex(const std::string &bytes);

// A copy of test text in a heap block of exactly its length plus the
// terminating NUL, so that AddressSanitizer reports any read past the NUL.
// Move-only; the pointers stay valid while the object lives.
class ExactText {
 public:
  explicit ExactText(const std::string &bytes);

  // The bytes alone in a block of exactly their length, no terminator after
  // them: for calls that are given a length and must stay inside it.
  static ExactText Raw(const std::string &bytes);

  // A block of exactly `size` bytes, each `fill` and no terminator: output
  // room of the exact size a call may use.
  static ExactText Filled(size_t size, char fill = 'x');

  char *c() { return buf_.get(); }
  const char *c() const { return buf_.get(); }
  unsigned char *u() { return reinterpret_cast<unsigned char *>(buf_.get()); }
  const unsigned char *u() const { return reinterpret_cast<const unsigned char *>(buf_.get()); }

 private:
  ExactText(const std::string &bytes, bool terminated);

  std::unique_ptr<char[]> buf_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_GB_TEXT_H
