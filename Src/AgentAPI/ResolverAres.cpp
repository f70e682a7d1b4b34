// CResolver's look-ups through c-ares; see Resolver.h.
//
// Each look-up has a channel of its own (the system's resolver settings are
// read when it is made), whose sockets c-ares reports through the
// socket-state callback; they are kept in one epoll set, whose descriptor is
// what the request waits on. ares_destroy ends a look-up at once and closes
// its sockets.
#include <ares.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <mutex>

#include "OrvikAgentAPI.h"
#include "Resolver.h"

struct CResolver::State {
  ares_channel channel = nullptr;
  int nEpoll = -1;
  bool bAnswered = false;
  int nAresStatus = ARES_SUCCESS;
  bool bFailedEpoll = false;
  std::vector<ResolvedAddress> addresses;

  ~State() {
    if (channel != nullptr) ares_destroy(channel);  // the callback sees ARES_EDESTRUCTION
    if (nEpoll >= 0) close(nEpoll);
  }
};

namespace {

void OnSocketState(void *pData, ares_socket_t s, int bReadable, int bWritable) {
  auto *pState = static_cast<CResolver::State *>(pData);
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.data.fd = s;
  ev.events = (bReadable ? EPOLLIN : 0u) | (bWritable ? EPOLLOUT : 0u);
  if (!bReadable && !bWritable) {
    epoll_ctl(pState->nEpoll, EPOLL_CTL_DEL, s, &ev);
    return;
  }
  if (epoll_ctl(pState->nEpoll, EPOLL_CTL_MOD, s, &ev) != 0 &&
      epoll_ctl(pState->nEpoll, EPOLL_CTL_ADD, s, &ev) != 0)
    pState->bFailedEpoll = true;
}

void OnAnswer(void *pArg, int nStatus, int, struct ares_addrinfo *pResult) {
  auto *pState = static_cast<CResolver::State *>(pArg);
  if (nStatus == ARES_EDESTRUCTION) return;  // the look-up was abandoned
  pState->bAnswered = true;
  pState->nAresStatus = nStatus;
  if (nStatus == ARES_SUCCESS && pResult != nullptr) {
    try {
      for (const ares_addrinfo_node *p = pResult->nodes; p != nullptr; p = p->ai_next) {
        ResolvedAddress address;
        if (CopyAddress(p->ai_family, p->ai_addr, p->ai_addrlen, &address))
          pState->addresses.push_back(address);
      }
    } catch (...) {
      pState->nAresStatus = ARES_ENOMEM;
    }
  }
  if (pResult != nullptr) ares_freeaddrinfo(pResult);
}

// The getaddrinfo code of the same meaning as a c-ares status, so that a
// failure reads as the system resolver's would.
int GaiCodeOf(int nAresStatus) {
  switch (nAresStatus) {
    case ARES_ENOTFOUND:
      return EAI_NONAME;
    case ARES_ENODATA:
      return EAI_NODATA;
    case ARES_ENOMEM:
      return EAI_MEMORY;
    case ARES_ETIMEOUT:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ECONNREFUSED:
      return EAI_AGAIN;
    default:
      return EAI_FAIL;
  }
}

bool LibraryReady() {
  static std::once_flag once;
  static int nInit = ARES_SUCCESS;
  std::call_once(once, [] { nInit = ares_library_init(ARES_LIB_INIT_ALL); });
  return nInit == ARES_SUCCESS;
}

}  // namespace

CResolver::CResolver() = default;
CResolver::~CResolver() = default;
void CResolver::StateDeleter::operator()(State *p) const { delete p; }

const char *CResolver::Backend() { return "c-ares"; }

void CResolver::StartLookup(const std::string &sHost, int nFamily) {
  if (!LibraryReady()) return Finish(ORVIK_E_RESOLVE, "c-ares could not start", EAI_FAIL);
  try {
    m_pState.reset(new State);
  } catch (...) {
    return Finish(ORVIK_E_NOMEM, gai_strerror(EAI_MEMORY), EAI_MEMORY);
  }
  State &state = *m_pState;
  state.nEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (state.nEpoll < 0)
    return Finish(ORVIK_E_RESOLVE, std::string("epoll_create1: ") + strerror(errno), EAI_SYSTEM);
  struct ares_options options;
  memset(&options, 0, sizeof options);
  options.sock_state_cb = OnSocketState;
  options.sock_state_cb_data = &state;
  const int rc = ares_init_options(&state.channel, &options, ARES_OPT_SOCK_STATE_CB);
  if (rc != ARES_SUCCESS) {
    state.channel = nullptr;
    return Finish(rc == ARES_ENOMEM ? ORVIK_E_NOMEM : ORVIK_E_RESOLVE,
                  std::string("ares_init_options: ") + ares_strerror(rc), GaiCodeOf(rc));
  }
  struct ares_addrinfo_hints hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = nFamily;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(state.channel, sHost.c_str(), nullptr, &hints, OnAnswer, &state);
  Step();  // the hosts file answers at once, or an error did
}

SOCKET CResolver::WaitSocket() const {
  return m_pState != nullptr ? m_pState->nEpoll : INVALID_SOCKET;
}

int CResolver::TimeoutMs() const {
  if (m_pState == nullptr) return 0;
  struct timeval tv;
  const struct timeval *p = ares_timeout(m_pState->channel, nullptr, &tv);
  if (p == nullptr) return -1;
  const long long ms = static_cast<long long>(p->tv_sec) * 1000 + (p->tv_usec + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

void CResolver::Step() {
  if (m_pState == nullptr) return;
  State &state = *m_pState;
  if (!state.bAnswered) {
    struct epoll_event events[8];
    const int n = epoll_wait(state.nEpoll, events, 8, 0);
    for (int i = 0; i < n && !state.bAnswered; ++i) {
      const int fd = events[i].data.fd;
      const bool bIn = (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
      const bool bOut = (events[i].events & EPOLLOUT) != 0;
      ares_process_fd(state.channel, bIn ? fd : ARES_SOCKET_BAD, bOut ? fd : ARES_SOCKET_BAD);
    }
    // Time-outs and retries of queries whose sockets stayed quiet.
    if (!state.bAnswered) ares_process_fd(state.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  if (state.bFailedEpoll && !state.bAnswered)
    return Finish(ORVIK_E_RESOLVE, std::string("epoll_ctl: ") + strerror(errno), EAI_SYSTEM);
  if (!state.bAnswered) return;
  if (state.nAresStatus == ARES_SUCCESS) {
    m_addresses.swap(state.addresses);
    return Finish(ORVIK_OK, std::string(), 0);
  }
  const int nCode = GaiCodeOf(state.nAresStatus);
  Finish(nCode == EAI_MEMORY ? ORVIK_E_NOMEM : ORVIK_E_RESOLVE, gai_strerror(nCode), nCode);
}
