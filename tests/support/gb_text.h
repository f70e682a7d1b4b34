// Test text in GB2312: lets a test be written with readable UTF-8 characters
// and turns them into the GB2312 (GBK) bytes that the library handles.
#ifndef ORVIK_TEST_GB_TEXT_H
#define ORVIK_TEST_GB_TEXT_H

#include <string>

namespace orvik_test {

// UTF-8 text to GBK bytes (identical to GB2312 for GB2312 characters).
// Fails the current test when the text has a character GBK lacks.
std::string GB(const std::string &utf8);

// GBK bytes back to UTF-8, for readable failure messages.
std::string Utf8(const std::string &gbk);

// Bytes as space-separated hexadecimal pairs ("B1 B1 BE A9").
std::string Hex(const std::string &bytes);

}  // namespace orvik_test

#endif  // ORVIK_TEST_GB_TEXT_H
