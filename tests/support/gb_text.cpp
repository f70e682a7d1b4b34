#include "gb_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>

namespace orvik_test {
namespace {

std::string Convert(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open(" << to << ", " << from << ") failed";
    return std::string();
  }
  std::string out(in.size() * 4 + 8, '\0');
  char *src = const_cast<char *>(in.data());
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "iconv " << from << " -> " << to << " failed at byte "
                  << (in.size() - src_left);
  }
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

std::string GB(const std::string &utf8) { return Convert("GBK", "UTF-8", utf8); }

std::string Utf8(const std::string &gbk) { return Convert("UTF-8", "GBK", gbk); }

std::string Hex(const std::string &bytes) {
  std::string out;
  char cell[4];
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
