// The TLS sessions kept for resumption; see TlsSessionCache.h.
#include "TlsSessionCache.h"

#include <openssl/ssl.h>
#include <time.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

class CSessionTable {
 public:
  // Looks up sKey and drops an expired or no longer resumable session on the way. A usable one
  // moves to the front of the order and gets a reference the caller owns, while the table keeps
  // its own.
  SSL_SESSION *Take(const std::string &sKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(sKey);
    if (it == m_index.end()) return nullptr;
    SSL_SESSION *p = it->second->second;

    if (!Usable(p)) {
      Erase(it);
      return nullptr;
    }
    m_order.splice(m_order.begin(), m_order, it->second);  // used now
    SSL_SESSION_up_ref(p);
    return p;
  }

  // Takes over the caller's reference. An older session under sKey is freed first, and if storing
  // fails, p is freed, so the caller never frees it after this call.
  void Keep(const std::string &sKey, SSL_SESSION *p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(sKey);
    if (it != m_index.end()) Erase(it);
    try {
      m_order.emplace_front(sKey, p);
      m_index[sKey] = m_order.begin();
    } catch (...) {  // no memory: the session is not kept
      // If emplace_front succeeded but the index insert threw, the new node is removed before p is
      // freed.
      if (!m_order.empty() && m_order.front().second == p) m_order.pop_front();
      SSL_SESSION_free(p);
      return;
    }
    while (m_order.size() > kTlsCachedSessions) Erase(m_index.find(m_order.back().first));
  }

  void Forget(const std::string &sKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(sKey);
    if (it != m_index.end()) Erase(it);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_order.empty()) Erase(m_index.find(m_order.back().first));
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
  }

 private:
  using Entry = std::pair<std::string, SSL_SESSION *>;
  using Index = std::unordered_map<std::string, std::list<Entry>::iterator>;

  // The session's start time and timeout are seconds of wall-clock time, so it is usable only
  // before their sum.
  static bool Usable(SSL_SESSION *p) {
    const long tEnd = SSL_SESSION_get_time(p) + SSL_SESSION_get_timeout(p);
    return SSL_SESSION_is_resumable(p) == 1 && static_cast<long>(time(nullptr)) < tEnd;
  }

  // Frees the table's reference, then unlinks the list node and its index entry; the iterator must
  // come from m_index.
  void Erase(Index::iterator it) {
    SSL_SESSION_free(it->second->second);
    m_order.erase(it->second);
    m_index.erase(it);
  }

  std::mutex m_mutex;
  std::list<Entry> m_order;  // the latest used first
  Index m_index;
};

CSessionTable &Table() {
  static CSessionTable *pTable = new CSessionTable;  // never destroyed: calls may run at exit
  return *pTable;
}

}  // namespace

SSL_SESSION *TakeTlsSession(const std::string &sKey) { return Table().Take(sKey); }

void KeepTlsSession(const std::string &sKey, SSL_SESSION *pSession) {
  Table().Keep(sKey, pSession);
}

void ForgetTlsSession(const std::string &sKey) { Table().Forget(sKey); }

size_t CountTlsSessions() { return Table().Count(); }

void ForgetAllTlsSessions() { Table().Clear(); }
