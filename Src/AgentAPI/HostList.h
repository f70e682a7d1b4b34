// The server list of orvik_query: one server or a comma-separated list of
// them, each "name", "name:port", "IPv4", "IPv4:port", "[IPv6]" or
// "[IPv6]:port"; an entry without a port takes the call's port. A bare IPv6
// address ("::1", two colons or more, no brackets) is one entry without a
// port: brackets are how an IPv6 address is given a port. Blanks around an
// entry are ignored. An empty text is not a malformed list but one entry
// with an empty name, which fails where names are resolved, like any name
// that does not resolve. Pure text work: nothing is resolved. Internal to
// the library.
#ifndef ORVIK_AGENTAPI_HOSTLIST_H
#define ORVIK_AGENTAPI_HOSTLIST_H

#include <stddef.h>

#include <string>
#include <vector>

// Most entries a list may hold.
constexpr size_t kMaxHostEntries = 64;

struct HostEntry {
  std::string sHost;  // name or address, without brackets
  int nPort = 0;      // 0..65535
  // "host:port", with an IPv6 address in brackets: how messages name the
  // entry, and the key of its back-off.
  std::string Name() const;
};

// Parses sList. True with *pEntries filled (in the list's order, at least
// one). False for a malformed list (an empty entry, a port that is not a
// number from 0 to 65535, an unclosed or stray bracket, brackets that do not
// hold an IPv6 address, more than kMaxHostEntries entries), with *pError
// naming the entry ("entry 2 \"a:99999\": port is not a number from 0 to
// 65535"); *pEntries is then empty.
// REQUIRES: sList not null, nDefaultPort within 0..65535.
bool ParseHostList(const char *sList, int nDefaultPort, std::vector<HostEntry> *pEntries,
                   std::string *pError);

#endif  // ORVIK_AGENTAPI_HOSTLIST_H
