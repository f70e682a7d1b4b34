// How much of the server each client source holds: its connections and its
// request memory. A source is an IPv4 address, or the /64 network of an IPv6
// address (one host commonly has a whole /64 to choose addresses from).
//
// No source may hold more than its share: ConnectionShare() connections and
// MemoryShare() bytes of request memory. Not thread-safe: the event loop's
// alone.
#ifndef ORVIK_SEARCHSERVER_CLIENTSHARES_H
#define ORVIK_SEARCHSERVER_CLIENTSHARES_H

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace search_server {

// The source a peer counts under, as bytes: 4 for IPv4 (and IPv4-mapped
// IPv6), the first 8 of an IPv6 address; empty for another family.
std::string SourceOf(const sockaddr_storage &peer);

// The network a source is in, for sharing the workers' time: the /24 of an
// IPv4 address, the /48 of an IPv6 one (as bytes: the first 3 or 6 of the
// source). Many addresses of one network are likely one party's; an
// organisation's clients commonly come from one network too, and then share
// its part. Another source is its own network.
std::string NetworkOf(const std::string &sSource);

// What one source holds.
struct Share {
  size_t nConnections = 0;
  size_t nMemory = 0;  // request memory charged
};

class ClientShares {
 public:
  // Shares for a server of nMaxConnections connections and nMemoryBudget
  // bytes of request memory whose bodies are up to nMaxFrame bytes: an
  // eighth of each, but never fewer than 64 connections (or all of them)
  // nor less memory than two bodies.
  void SetLimits(size_t nMaxConnections, size_t nMemoryBudget, size_t nMaxFrame);

  size_t ConnectionShare() const { return m_nConnectionShare; }
  size_t MemoryShare() const { return m_nMemoryShare; }

  // The share of sSource, created empty if need be. The pointer stays valid
  // until Forget() of a share that holds nothing.
  Share *Of(const std::string &sSource) { return &m_shares[sSource]; }

  // Drops the record of sSource once it holds nothing.
  void Forget(const std::string &sSource);

 private:
  size_t m_nConnectionShare = 0;
  size_t m_nMemoryShare = 0;
  std::unordered_map<std::string, Share> m_shares;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_CLIENTSHARES_H
