#include "StrHash.h"

#include <cstring>

namespace {

// A byte as the platform's signed char sees it, as a 32-bit pattern.
inline std::uint32_t SignedByte(char c) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

inline std::uint32_t UnsignedByte(char c) { return static_cast<unsigned char>(c); }

// Two's complement reading of a 32-bit pattern.
inline std::int32_t AsInt32(std::uint32_t v) {
  return v <= 0x7FFFFFFFu ? static_cast<std::int32_t>(v) : -static_cast<std::int32_t>(~v) - 1;
}

}  // namespace

unsigned int UrlHash(const char *pcUrl) {
  std::uint32_t h = 0;
  for (const char *p = pcUrl; *p != '\0'; ++p) {
    h = (h << 4) + SignedByte(*p);
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

std::uint64_t ELFhash(const char *url) { return UrlHash(url); }

std::uint64_t _hf(const char *url) {
  std::int64_t sum = 0;
  std::uint32_t i = 1;
  for (const char *p = url; *p != '\0'; ++p, ++i) sum += AsInt32(3u * SignedByte(*p) * i);
  return sum < 0 ? 0 - static_cast<std::uint64_t>(sum) : static_cast<std::uint64_t>(sum);
}

std::uint64_t Strhash(const char *str) {
  std::uint64_t h = 0;
  for (const char *p = str; *p != '\0'; ++p) h = h * 31 + UnsignedByte(*p);
  return h;
}

std::uint64_t HfIp(const char *url) {
  // Four bytes at a time: the byte at offset k lands in lane k mod 4, so each
  // aligned group of four is one 32-bit word with byte i in bits 8i.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(url);
  const size_t n = std::strlen(url);
  std::uint32_t lanes = 0;
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    lanes ^= static_cast<std::uint32_t>(p[k]) | static_cast<std::uint32_t>(p[k + 1]) << 8 |
             static_cast<std::uint32_t>(p[k + 2]) << 16 | static_cast<std::uint32_t>(p[k + 3]) << 24;
  }
  for (unsigned shift = 0; k < n; ++k, shift += 8) lanes ^= static_cast<std::uint32_t>(p[k]) << shift;
  return lanes;
}

std::uint64_t Vesphash(const char *Url) {
  const size_t nLen = std::strlen(Url);
  if (nLen == 0) return 0;
  std::uint64_t h;
  if (nLen <= 256) {
    const std::int32_t start = AsInt32(static_cast<std::uint32_t>(nLen - 1) << 24);
    h = static_cast<std::uint64_t>(static_cast<std::int64_t>(start));
  } else {
    h = 0xFF000000u;
  }
  const size_t nTail = nLen < 96 ? nLen : 96;
  const unsigned char *tail = reinterpret_cast<const unsigned char *>(Url) + (nLen - nTail);
  for (std::uint64_t k = 1; k <= nTail; ++k) {
    std::uint64_t c = tail[k - 1];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h += (k * c * (3 * c + 5) + 7 * k + 11 * c) & 0xFFFFFFu;
  }
  return h;
}
