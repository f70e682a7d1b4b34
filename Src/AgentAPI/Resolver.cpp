// The backend-independent half of CResolver; see Resolver.h.
#include "Resolver.h"

#include <string.h>

#include "OrvikAgentAPI.h"

bool CopyAddress(int nFamily, const struct sockaddr *pAddr, size_t nLen,
                 ResolvedAddress *pAddress) {
  // Only AF_INET and AF_INET6 are taken, and only when the address fits sockaddr_storage; anything
  // else leaves *pAddress untouched.
  if ((nFamily != AF_INET && nFamily != AF_INET6) || nLen > sizeof pAddress->addr) return false;
  // Zeroing first leaves every byte past nLen defined.
  memset(&pAddress->addr, 0, sizeof pAddress->addr);
  memcpy(&pAddress->addr, pAddr, nLen);
  pAddress->nLen = static_cast<socklen_t>(nLen);
  return true;
}

bool ReadNumericAddress(const std::string &sHost, int nFamily, ResolvedAddress *pAddress) {
  // getaddrinfo with AI_NUMERICHOST reads what a look-up would take as an
  // address, and never asks a name server.
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = nFamily;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo *pList = nullptr;
  // A name, or text that is not a numeric address of nFamily, fails here; only the list's first
  // entry is copied.
  if (getaddrinfo(sHost.c_str(), nullptr, &hints, &pList) != 0 || pList == nullptr) return false;
  const bool bFits = CopyAddress(pList->ai_family, pList->ai_addr, pList->ai_addrlen, pAddress);
  freeaddrinfo(pList);
  return bFits;
}

void CResolver::Start(const std::string &sHost, int nFamily) {
  // Dropping the old state abandons any look-up still under way before a new one begins.
  m_pState.reset();
  m_bDone = false;
  m_addresses.clear();
  ResolvedAddress address;
  if (ReadNumericAddress(sHost, nFamily, &address)) {
    m_addresses.push_back(address);
    Finish(ORVIK_OK, std::string(), 0);
    return;
  }
  StartLookup(sHost, nFamily);
}

void CResolver::Finish(int nStatus, std::string sReason, int nSystemCode) {
  m_bDone = true;
  m_nStatus = nStatus;
  m_sReason = std::move(sReason);
  m_nSystemCode = nSystemCode;
  // A successful look-up whose every answer CopyAddress rejected still counts as a failure.
  if (nStatus == ORVIK_OK && m_addresses.empty()) {
    m_nStatus = ORVIK_E_RESOLVE;
    m_sReason = "no IPv4 or IPv6 address";
  }
  // With the state gone, WaitSocket returns INVALID_SOCKET and Step does nothing in both backends.
  m_pState.reset();
}

bool CResolver::Done() const { return m_bDone; }
int CResolver::Status() const { return m_nStatus; }
const std::vector<ResolvedAddress> &CResolver::Addresses() const { return m_addresses; }
const std::string &CResolver::Reason() const { return m_sReason; }
int CResolver::SystemCode() const { return m_nSystemCode; }
