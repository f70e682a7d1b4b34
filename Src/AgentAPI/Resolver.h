// Name resolution that never blocks its caller: a request asks for a host's
// addresses, waits on a descriptor and a time like any other step, and can
// be abandoned at any point. Internal to the library.
//
// Numeric addresses (dotted IPv4, IPv6) are read on the spot and never reach
// a resolver. Names go to c-ares where the library is built with it (Linux):
// its sockets are gathered under one epoll descriptor, so the request waits
// on one descriptor whatever c-ares has open, and abandoning a look-up closes
// them; nothing is left running. Elsewhere (Windows, builds without c-ares)
// getaddrinfo runs on a helper thread that the look-up can abandon: the
// thread ends when the system's resolver returns, and its result is dropped.
//
// Not thread-safe: one resolver belongs to one request.
#ifndef ORVIK_AGENTAPI_RESOLVER_H
#define ORVIK_AGENTAPI_RESOLVER_H

#include <memory>
#include <string>
#include <vector>

#include "SocketPlatform.h"

// One address to connect to, port not yet set.
struct ResolvedAddress {
  struct sockaddr_storage addr;
  socklen_t nLen = 0;
};

// Fills *pAddress from a look-up's answer: true for an IPv4 or IPv6 address
// that fits, false (nothing filled) for any other.
bool CopyAddress(int nFamily, const struct sockaddr *pAddr, size_t nLen,
                 ResolvedAddress *pAddress);

// Fills *pAddress when sHost is a numeric address of nFamily (AF_INET, or
// AF_UNSPEC for IPv4 and IPv6), read as the system's getaddrinfo reads one.
bool ReadNumericAddress(const std::string &sHost, int nFamily, ResolvedAddress *pAddress);

class CResolver {
 public:
  CResolver();
  ~CResolver();  // abandons a look-up under way
  CResolver(const CResolver &) = delete;
  CResolver &operator=(const CResolver &) = delete;

  // Starts looking up sHost's addresses of nFamily (AF_INET or AF_UNSPEC).
  // May finish at once (numeric addresses, the hosts file, an early error).
  // Never blocks.
  void Start(const std::string &sHost, int nFamily);

  // True once the look-up has its outcome.
  bool Done() const;

  // While not done: the descriptor to wait on for reading (INVALID_SOCKET:
  // wait only for the time), and the milliseconds until Step must be called
  // even if nothing is readable (-1: no limit).
  SOCKET WaitSocket() const;
  int TimeoutMs() const;

  // Moves on with whatever is ready; never blocks.
  void Step();

  // Once done: ORVIK_OK with the addresses in the resolver's order, or
  // ORVIK_E_RESOLVE / ORVIK_E_NOMEM with the words and the getaddrinfo-style
  // code (EAI_*) of the failure.
  int Status() const;
  const std::vector<ResolvedAddress> &Addresses() const;
  const std::string &Reason() const;
  int SystemCode() const;

  // Where the library was built to send names ("c-ares" or "getaddrinfo").
  static const char *Backend();

  struct State;  // the backend's look-up under way

 private:
  // The backend's start of a look-up of a name (not a numeric address).
  void StartLookup(const std::string &sHost, int nFamily);
  void Finish(int nStatus, std::string sReason, int nSystemCode);

  struct StateDeleter {  // defined by the backend, where State is whole
    void operator()(State *p) const;
  };
  std::unique_ptr<State, StateDeleter> m_pState;
  bool m_bDone = false;
  int m_nStatus = 0;
  std::vector<ResolvedAddress> m_addresses;
  std::string m_sReason;
  int m_nSystemCode = 0;
};

#endif  // ORVIK_AGENTAPI_RESOLVER_H
