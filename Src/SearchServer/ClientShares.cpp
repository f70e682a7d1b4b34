/*
 * Derives the keys that clients are counted under, as raw address bytes, and sizes each source's
 * share from the server's limits; Forget removes a record only once its counts are zero.
 */
#include "ClientShares.h"

#include <netinet/in.h>

#include <algorithm>

namespace search_server {

std::string SourceOf(const sockaddr_storage &peer) {
  if (peer.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
    // The 4 address bytes in network order.
    return std::string(reinterpret_cast<const char *>(&in->sin_addr), sizeof in->sin_addr);
  }
  if (peer.ss_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_addr;
    const char *p = reinterpret_cast<const char *>(a.s6_addr);
    // A mapped peer gets the same 4-byte key as a plain IPv4 one, so one host counts once either
    // way.
    if (IN6_IS_ADDR_V4MAPPED(&a)) return std::string(p + 12, 4);
    return std::string(p, 8);
  }
  return std::string();
}

std::string NetworkOf(const std::string &sSource) {
  if (sSource.size() == 4) return sSource.substr(0, 3);
  if (sSource.size() == 8) return sSource.substr(0, 6);
  return sSource;
}

void ClientShares::SetLimits(size_t nMaxConnections, size_t nMemoryBudget, size_t nMaxFrame) {
  m_nConnectionShare =
      std::max(nMaxConnections / 8, std::min<size_t>(nMaxConnections, 64));
  // A 64 MB budget with 16 MB bodies gives max(8, 32) = 32 MB.
  m_nMemoryShare = std::max(nMemoryBudget / 8, 2 * nMaxFrame);
}

void ClientShares::Forget(const std::string &sSource) {
  auto it = m_shares.find(sSource);
  // Only an empty share is erased, so a pointer from Of() to a share still in use stays valid.
  if (it != m_shares.end() && it->second.nConnections == 0 && it->second.nMemory == 0)
    m_shares.erase(it);
}

}  // namespace search_server
