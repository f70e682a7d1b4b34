#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <random>

#include "test_platform.h"

namespace orvik_test {

const int kShutdownBoth = SD_BOTH;

std::string MakeTempDir(const std::string &pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = pattern;
    for (size_t i = path.size() - 6; i < path.size(); ++i)
      path[i] = kLetters[pick() % (sizeof kLetters - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
    if (ec) return std::string();
  }
  return std::string();
}

namespace {

UINT CodePage(const char *sEncoding) {
  return std::string(sEncoding) == "UTF-8" ? CP_UTF8 : 936;  // 936: GBK
}

}  // namespace

bool ConvertText(const char *to, const char *from, const std::string &in,
                 std::string *pOut, size_t *pnFailedAt) {
  *pnFailedAt = in.size();
  pOut->clear();
  if (in.empty()) return true;
  const int nIn = static_cast<int>(in.size());
  const int nWide = MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(), nIn,
                                        nullptr, 0);
  if (nWide <= 0) return false;
  std::wstring wide(static_cast<size_t>(nWide), L'\0');
  MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(), nIn, wide.data(), nWide);
  const int nOut = WideCharToMultiByte(CodePage(to), 0, wide.data(), nWide, nullptr, 0,
                                       nullptr, nullptr);
  if (nOut <= 0) return false;
  pOut->assign(static_cast<size_t>(nOut), '\0');
  WideCharToMultiByte(CodePage(to), 0, wide.data(), nWide, pOut->data(), nOut, nullptr, nullptr);
  return true;
}

int DataSegmentsIn(SOCKET) { return -1; }

const bool kBackslashSeparates = true;
const bool kCanRemoveOpenFile = false;
const bool kCanLimitAddressSpace = false;

bool LimitAddressSpace(size_t) { return false; }

}  // namespace orvik_test
