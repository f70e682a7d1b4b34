// CResolver's look-ups through getaddrinfo on a helper thread; see
// Resolver.h.
//
// The look-up and its thread share one record. The thread fills it in and,
// on POSIX, writes a byte to a pipe whose reading end the request waits on
// (on Windows the request looks every 10 ms). A request that gives up drops
// its share; the thread's share keeps the record alive until getaddrinfo
// returns, and the last one out frees it.
#include <string.h>

#include <memory>
#include <mutex>
#include <thread>

#include "OrvikAgentAPI.h"
#include "Resolver.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// How often a request on Windows looks whether its look-up is over.
constexpr int kPollMs = 10;

struct Lookup {
  std::mutex mutex;
  bool bDone = false;
  int nStatus = ORVIK_OK;
  int nCode = 0;
  std::string sReason;
  std::vector<ResolvedAddress> addresses;
  int pipeFds[2] = {-1, -1};

  ~Lookup() {
#ifndef _WIN32
    for (int fd : pipeFds)
      if (fd >= 0) close(fd);
#endif
  }
};

void RunLookup(std::shared_ptr<Lookup> pLookup, std::string sHost, int nFamily) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = nFamily;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *pList = nullptr;
  const int rc = getaddrinfo(sHost.c_str(), nullptr, &hints, &pList);
  const int nErr = errno;
  std::lock_guard<std::mutex> lock(pLookup->mutex);
  try {
    if (rc != 0) {
      pLookup->nStatus = rc == EAI_MEMORY ? ORVIK_E_NOMEM : ORVIK_E_RESOLVE;
      pLookup->nCode = rc;
      pLookup->sReason = rc == EAI_SYSTEM ? strerror(nErr) : gai_strerror(rc);
    }
    for (const struct addrinfo *p = pList; p != nullptr; p = p->ai_next) {
      ResolvedAddress address;
      if (CopyAddress(p->ai_family, p->ai_addr, p->ai_addrlen, &address))
        pLookup->addresses.push_back(address);
    }
  } catch (...) {
    pLookup->nStatus = ORVIK_E_NOMEM;
    pLookup->nCode = EAI_MEMORY;
    pLookup->sReason = "out of memory";
  }
  if (pList != nullptr) freeaddrinfo(pList);
  pLookup->bDone = true;
#ifndef _WIN32
  if (pLookup->pipeFds[1] >= 0) {
    const char byte = 1;
    (void)!write(pLookup->pipeFds[1], &byte, 1);
  }
#endif
}

}  // namespace

struct CResolver::State {
  std::shared_ptr<Lookup> pLookup;
};

CResolver::CResolver() = default;
CResolver::~CResolver() = default;
void CResolver::StateDeleter::operator()(State *p) const { delete p; }

const char *CResolver::Backend() { return "getaddrinfo"; }

void CResolver::StartLookup(const std::string &sHost, int nFamily) {
  try {
    m_pState.reset(new State);
    m_pState->pLookup = std::make_shared<Lookup>();
#ifndef _WIN32
    if (pipe2(m_pState->pLookup->pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
      return Finish(ORVIK_E_RESOLVE, std::string("pipe2: ") + strerror(errno), EAI_SYSTEM);
#endif
    std::thread(RunLookup, m_pState->pLookup, sHost, nFamily).detach();
  } catch (const std::bad_alloc &) {
    return Finish(ORVIK_E_NOMEM, "out of memory", EAI_MEMORY);
  } catch (...) {  // no thread could be started
    return Finish(ORVIK_E_RESOLVE, "no thread for the look-up", EAI_FAIL);
  }
}

SOCKET CResolver::WaitSocket() const {
#ifndef _WIN32
  if (m_pState != nullptr) return m_pState->pLookup->pipeFds[0];
#endif
  return INVALID_SOCKET;
}

int CResolver::TimeoutMs() const {
#ifdef _WIN32
  return m_pState != nullptr ? kPollMs : 0;
#else
  (void)kPollMs;
  return m_pState != nullptr ? -1 : 0;
#endif
}

void CResolver::Step() {
  if (m_pState == nullptr) return;
  Lookup &lookup = *m_pState->pLookup;
  std::unique_lock<std::mutex> lock(lookup.mutex);
  if (!lookup.bDone) return;
  m_addresses.swap(lookup.addresses);
  const int nStatus = lookup.nStatus;
  std::string sReason = lookup.sReason;
  const int nCode = lookup.nCode;
  lock.unlock();
  Finish(nStatus, std::move(sReason), nCode);
}
