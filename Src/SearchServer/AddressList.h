// The hosts from which search_server obeys maintenance commands (RELOAD,
// QUIT): a list of entries separated by commas, blanks around them ignored.
//
//   local            this host: a loopback address (127.0.0.0/8, ::1), or the
//                    address the connection came to (the default list)
//   none             nobody (alone)
//   192.0.2.7        one IPv4 address
//   192.0.2.0/24     an IPv4 range (prefix 0..32)
//   2001:db8::7      one IPv6 address
//   2001:db8::/48    an IPv6 range (prefix 0..128)
//
// An IPv4 entry also matches that address in its IPv4-mapped IPv6 form
// (::ffff:192.0.2.7), which is how a server listening on "::" sees IPv4
// clients. Host bits set beyond the prefix are an error (192.0.2.1/24), as
// they mostly are a typing mistake. Thread-compatible: const once parsed.
#ifndef ORVIK_SEARCHSERVER_ADDRESSLIST_H
#define ORVIK_SEARCHSERVER_ADDRESSLIST_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace search_server {

class AddressList {
 public:
  // The default: local.
  AddressList() = default;

  // Reads sList as above; false with sError naming the bad entry.
  bool Parse(const std::string &sList, std::string &sError);

  // Whether peer, on a connection whose local address is local, is in the
  // list. (local is asked for only when the list holds "local" and the peer
  // is not a loopback address.)
  template <typename LocalAddress>
  bool Contains(const sockaddr_storage &peer, socklen_t len, LocalAddress &&local) const {
    if (InRanges(peer)) return true;
    if (!m_bLocal) return false;
    if (IsLoopback(peer, len)) return true;
    sockaddr_storage here{};
    return local(&here) && IsSame(peer, here);
  }

 private:
  struct Range {
    in6_addr addr;  // IPv4 as IPv4-mapped
    int nPrefix;    // of the 128 bits
  };
  bool InRanges(const sockaddr_storage &peer) const;
  static bool IsLoopback(const sockaddr_storage &peer, socklen_t len);
  static bool IsSame(const sockaddr_storage &a, const sockaddr_storage &b);

  bool m_bLocal = true;
  std::vector<Range> m_ranges;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_ADDRESSLIST_H
