// Parsing of server lists; see HostList.h.
#include "HostList.h"

#include <string.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A port written as 1 to 5 decimal digits with a value of at most 65535.
bool ParsePort(const std::string &sText, int *pnPort) {
  if (sText.empty() || sText.size() > 5) return false;
  int n = 0;
  for (char c : sText) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 0xFFFF) return false;
  *pnPort = n;
  return true;
}

// What an IPv6 address in brackets may hold: hexadecimal digits, colons, the
// dots of an embedded IPv4 address, and a zone after '%' ("fe80::1%eth0").
bool LooksLikeIPv6(const std::string &s) {
  const size_t nZone = s.find('%');
  const std::string sAddress = s.substr(0, nZone);
  if (sAddress.find(':') == std::string::npos) return false;
  if (nZone != std::string::npos && nZone + 1 >= s.size()) return false;
  return sAddress.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

// One entry, blanks already trimmed. Returns "" on success, else why not.
const char *ParseEntry(const std::string &sText, int nDefaultPort, HostEntry *pEntry) {
  if (sText.empty()) return "empty entry";
  pEntry->nPort = nDefaultPort;
  if (sText[0] == '[') {
    const size_t nClose = sText.find(']');
    if (nClose == std::string::npos) return "unclosed bracket";
    pEntry->sHost = sText.substr(1, nClose - 1);
    if (!LooksLikeIPv6(pEntry->sHost)) return "brackets must hold an IPv6 address";
    const std::string sRest = sText.substr(nClose + 1);
    if (sRest.empty()) return "";
    if (sRest[0] != ':') return "only \":port\" may follow \"]\"";
    return ParsePort(sRest.substr(1), &pEntry->nPort) ? ""
                                                      : "port is not a number from 0 to 65535";
  }
  if (sText.find_first_of("[]") != std::string::npos) return "stray bracket";
  const size_t nColon = sText.find(':');
  if (nColon != std::string::npos && sText.find(':', nColon + 1) != std::string::npos) {
    pEntry->sHost = sText;  // a bare IPv6 address: no port of its own
    return LooksLikeIPv6(sText) ? "" : "not an IPv6 address (give a port as [address]:port)";
  }
  pEntry->sHost = sText.substr(0, nColon);
  if (pEntry->sHost.empty()) return "no host before the port";
  if (nColon == std::string::npos) return "";
  return ParsePort(sText.substr(nColon + 1), &pEntry->nPort)
             ? ""
             : "port is not a number from 0 to 65535";
}

}  // namespace

std::string HostEntry::Name() const {
  const std::string sPort = ":" + std::to_string(nPort);
  return sHost.find(':') != std::string::npos ? "[" + sHost + "]" + sPort : sHost + sPort;
}

bool ParseHostList(const char *sList, int nDefaultPort, std::vector<HostEntry> *pEntries,
                   std::string *pError) {
  pEntries->clear();
  const size_t nLen = strlen(sList);
  if (nLen == 0) {  // one server without a name (see HostList.h)
    HostEntry entry;
    entry.nPort = nDefaultPort;
    pEntries->push_back(entry);
    return true;
  }
  size_t nAt = 0;
  for (size_t nIndex = 1;; ++nIndex) {
    size_t nEnd = nAt;
    while (nEnd < nLen && sList[nEnd] != ',') ++nEnd;
    if (nIndex > kMaxHostEntries) {
      *pError = "more than " + std::to_string(kMaxHostEntries) + " entries";
      pEntries->clear();
      return false;
    }
    size_t nFirst = nAt, nLast = nEnd;
    while (nFirst < nLast && IsBlank(sList[nFirst])) ++nFirst;
    while (nLast > nFirst && IsBlank(sList[nLast - 1])) --nLast;
    const std::string sText(sList + nFirst, nLast - nFirst);
    HostEntry entry;
    const char *sWhy = ParseEntry(sText, nDefaultPort, &entry);
    if (*sWhy != '\0') {
      *pError = "entry " + std::to_string(nIndex) + " \"" + sText + "\": " + sWhy;
      pEntries->clear();
      return false;
    }
    pEntries->push_back(std::move(entry));
    if (nEnd == nLen) return true;
    nAt = nEnd + 1;
  }
}
