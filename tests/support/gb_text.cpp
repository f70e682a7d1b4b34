/*
 * Converts test text between UTF-8 and GBK through ConvertText, failing the test with the byte
 * where conversion stopped. It also writes bytes as hexadecimal and builds ExactText heap copies
 * sized to the bytes, with or without a trailing NUL.
 */
#include "gb_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "test_platform.h"

namespace orvik_test {
namespace {

std::string Convert(const char *to, const char *from, const std::string &in) {
  std::string out;
  size_t nFailedAt = 0;
  if (!ConvertText(to, from, in, &out, &nFailedAt))
    ADD_FAILURE() << "conversion " << from << " -> " << to << " failed at byte "
                  << nFailedAt;
  return out;
}

}  // namespace

std::string GB(const std::string &utf8) { return Convert("GBK", "UTF-8", utf8); }

std::string Utf8(const std::string &gbk) { return Convert("UTF-8", "GBK", gbk); }

std::string Hex(const std::string &bytes) {
  std::string out;
  char cell[4];
  // Reading each byte as unsigned char keeps bytes above 0x7F from sign extension, so each prints
  // as exactly two digits, e.g. 0xB1 as "B1".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(cell, sizeof cell, "%02X", c);
    out += cell;
  }
  return out;
}

ExactText::ExactText(const std::string &bytes) : ExactText(bytes, true) {}

ExactText::ExactText(const std::string &bytes, bool terminated)
    : buf_(new char[bytes.size() + (terminated ? 1 : 0)]) {
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  if (terminated) buf_[bytes.size()] = '\0';
}

ExactText ExactText::Raw(const std::string &bytes) { return ExactText(bytes, false); }

ExactText ExactText::Filled(size_t size, char fill) { return Raw(std::string(size, fill)); }

}  // namespace orvik_test
