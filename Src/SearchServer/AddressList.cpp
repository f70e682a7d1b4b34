/*
 * Parses the maintenance host list and matches peers against it. Parse stores a flag for "local"
 * and a list of ranges, each as a 128-bit address with its prefix counted over all 128 bits; IPv4
 * entries are stored in IPv4-mapped form. Contains converts the peer to the same form for
 * InRanges, so an IPv4 entry also matches a mapped peer. The loopback and same-address tests defer
 * to ServerSocket's helpers.
 */
#include "AddressList.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "ServerSocket.h"

namespace search_server {

namespace {

std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  // Strips spaces and tabs at both ends; an all-blank entry becomes empty.
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The prefix length after '/', within 0..nMax; -1 when it is not one.
int ParsePrefix(const std::string &s, int nMax) {
  // At most three digits, so atoi cannot overflow; an empty prefix (a trailing "/") or a sign is
  // refused.
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const int n = atoi(s.c_str());
  return n <= nMax ? n : -1;
}

// Whether the bits of a past its first nPrefix are all clear.
bool HostBitsClear(const in6_addr &a, int nPrefix) {
  // Bits run from the most significant bit of byte 0: bit 127 is mask 0x01 of byte 15.
  for (int bit = nPrefix; bit < 128; ++bit)
    if (a.s6_addr[bit / 8] & (0x80 >> (bit % 8))) return false;
  return true;
}

bool SamePrefix(const in6_addr &a, const in6_addr &b, int nPrefix) {
  const int nBytes = nPrefix / 8;
  // For nPrefix 100, twelve whole bytes are compared, then byte 12 under mask 0xFF << 4 = 0xF0. A
  // prefix of 0 compares nothing and matches every address.
  if (memcmp(a.s6_addr, b.s6_addr, nBytes) != 0) return false;
  // A prefix of 128 returns here, before reading byte 16.
  if (nPrefix % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - nPrefix % 8));
  return (a.s6_addr[nBytes] & mask) == (b.s6_addr[nBytes] & mask);
}

// The IPv6 form of addr's IP (IPv4 as IPv4-mapped); false for another family.
bool AsIpv6(const sockaddr_storage &addr, in6_addr *pOut) {
  if (addr.ss_family == AF_INET6) {
    *pOut = reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr;
    return true;
  }
  if (addr.ss_family != AF_INET) return false;
  *pOut = in6_addr{};
  // This is the same ::ffff:a.b.c.d layout that Parse builds for IPv4 entries, so the two sides
  // compare bit for bit.
  pOut->s6_addr[10] = pOut->s6_addr[11] = 0xFF;
  memcpy(pOut->s6_addr + 12, &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr, 4);
  return true;
}

}  // namespace

bool AddressList::Parse(const std::string &sList, std::string &sError) {
  // After Parse, "local" holds only when the list names it.
  m_bLocal = false;
  m_ranges.clear();
  bool bNone = false;
  size_t nEntries = 0;
  // Running to at == size makes an empty list, or a trailing comma, yield an empty last entry,
  // which is refused. The step ++nEntries also counts entries that end in continue.
  for (size_t at = 0; at <= sList.size(); ++nEntries) {
    size_t end = sList.find(',', at);
    if (end == std::string::npos) end = sList.size();
    const std::string entry = Trim(sList.substr(at, end - at));
    at = end + 1;
    const auto bad = [&sError, &entry](const char *sWhy) {
      sError = "--maintenance-from: " + std::string(sWhy) + ": \"" + entry + "\"";
      return false;
    };
    if (entry == "local") {
      m_bLocal = true;
      continue;
    }
    if (entry == "none") {
      bNone = true;
      continue;
    }
    if (entry.empty()) return bad("empty entry");
    const size_t slash = entry.find('/');
    const std::string sAddr = entry.substr(0, slash);
    Range r{};
    in_addr v4{};
    int nBits = 0;
    if (inet_pton(AF_INET, sAddr.c_str(), &v4) == 1) {
      r.addr.s6_addr[10] = r.addr.s6_addr[11] = 0xFF;
      memcpy(r.addr.s6_addr + 12, &v4, 4);
      nBits = 32;
    } else if (inet_pton(AF_INET6, sAddr.c_str(), &r.addr) == 1) {
      nBits = 128;
    } else {
      return bad("not an IPv4 or IPv6 address or range");
    }
    const int nPrefix = slash == std::string::npos ? nBits : ParsePrefix(entry.substr(slash + 1), nBits);
    if (nPrefix < 0) return bad("bad prefix length");
    r.nPrefix = nPrefix + (128 - nBits);
    if (!HostBitsClear(r.addr, r.nPrefix)) return bad("address bits set past the prefix");
    m_ranges.push_back(r);
  }
  // "none" together with any other entry, even a second "none", fails.
  if (bNone && nEntries > 1) {
    sError = "--maintenance-from: none stands alone";
    return false;
  }
  return true;
}

bool AddressList::InRanges(const sockaddr_storage &peer) const {
  in6_addr a;
  // Peers of any other family never match a range.
  if (!AsIpv6(peer, &a)) return false;
  for (const Range &r : m_ranges)
    if (SamePrefix(a, r.addr, r.nPrefix)) return true;
  return false;
}

bool AddressList::IsLoopback(const sockaddr_storage &peer, socklen_t len) {
  return IsLoopbackPeer(reinterpret_cast<const sockaddr *>(&peer), len);
}

bool AddressList::IsSame(const sockaddr_storage &a, const sockaddr_storage &b) {
  return IsSameAddress(a, b);
}

}  // namespace search_server
