// Reply buffer manager: owns every reply text the library hands out.
#ifndef ORVIK_AGENTAPI_BUFFERMANAGER_H
#define ORVIK_AGENTAPI_BUFFERMANAGER_H

#include <pthread.h>
#include <stddef.h>

#include <vector>

#include "OrvikAgentAPIExport.h"

// The header compiles with and without C++ exceptions. Without them, a list
// that cannot grow ends the program (as any failed allocation does there)
// instead of throwing std::bad_alloc.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define ORVIK_BUFFER_MANAGER_EXCEPTIONS 1
#else
#define ORVIK_BUFFER_MANAGER_EXCEPTIONS 0
#endif

// Frees one reply buffer, whichever way the library allocated it; any other
// character array from new[] is freed with delete[]. Null is ignored. Defined
// in the library (and declared again in OrvikAgentAPI.h).
extern "C" ORVIK_API void orvik_free(char *reply);

// Keeps reply buffers in the order they were added and frees them: the
// oldest 10,000 in bulk once more than 20,000 are held, all of them when the
// manager is destroyed. A buffer is either a character array from new[] or a
// large reply in memory of the library's own (see orvik_free); the manager
// frees each one with orvik_free, so that every copy of these inline members,
// the caller's as well as the library's, releases buffers the way the
// library made them.
//
// Thread-safe: AddBuffer, ReleaseBuf and the accessors may run on many
// threads at once (one mutex guards the list and the release counter; it is
// never held while buffers are freed). Destruction must not overlap any
// other use.
class ORVIK_API CBufferManager {
 public:
  CBufferManager() : m_nBufferWritingThread(0) {
    pthread_mutex_init(&m_hBuffer, nullptr);
  }

  ~CBufferManager() {
    ReleaseBuf(true);
    pthread_mutex_destroy(&m_hBuffer);
  }

  CBufferManager(const CBufferManager &) = delete;
  CBufferManager &operator=(const CBufferManager &) = delete;

  // Takes ownership of pBuffer and returns it. May first free the oldest
  // buffers (see ReleaseBuf). If the list cannot grow, std::bad_alloc is
  // thrown and pBuffer stays the caller's (built without exceptions: the
  // program ends).
  char *AddBuffer(char *pBuffer) {
    ReleaseBuf(false);
    CLock lock(m_hBuffer);
    m_vecBuffer.push_back(pBuffer);
    return pBuffer;
  }

  // bAllClear: frees every buffer held when the call starts; their slots stay
  // in the list, null. Otherwise, when more than 20,000 entries are held and
  // no other release is under way, frees the oldest 10,000 and drops their
  // entries; else returns at once.
  //
  // The buffers to free are taken out of the list in one hold of the mutex
  // and freed after it is released, so a release never touches entries added
  // meanwhile, and two releases never take the same entry.
  void ReleaseBuf(bool bAllClear) {
    std::vector<char *> vecFree;
    {
      CLock lock(m_hBuffer);
      if (!bAllClear && (m_nBufferWritingThread > 0 || m_vecBuffer.size() < kTrimAbove)) return;
      ++m_nBufferWritingThread;
#if ORVIK_BUFFER_MANAGER_EXCEPTIONS
      try {
        TakeBuffersToFree(bAllClear, vecFree);
      } catch (...) {
        // No memory for the list of buffers to free: free none this time.
        vecFree.clear();
      }
#else
      TakeBuffersToFree(bAllClear, vecFree);
#endif
    }
    for (char *p : vecFree) orvik_free(p);
    CLock lock(m_hBuffer);
    --m_nBufferWritingThread;
  }

  // Number of entries in the list (freed ones included while they stay).
  size_t GetBufferCount() const {
    CLock lock(m_hBuffer);
    return m_vecBuffer.size();
  }

  // Entry nIndex (oldest first): the buffer, or null once it has been freed
  // or when nIndex is past the end.
  const char *GetBuffer(size_t nIndex) const {
    CLock lock(m_hBuffer);
    return nIndex < m_vecBuffer.size() ? m_vecBuffer[nIndex] : nullptr;
  }

 private:
  // The trim rule: a trim runs only while more than kTrimAbove entries are
  // held, and frees the oldest kTrimCount.
  static constexpr size_t kTrimAbove = 20000;
  static constexpr size_t kTrimCount = 10000;

  // Moves the buffers that ReleaseBuf(bAllClear) frees from the list into
  // vecFree. REQUIRES: m_hBuffer is held. Throws std::bad_alloc (the list is
  // then unchanged) when vecFree cannot grow.
  void TakeBuffersToFree(bool bAllClear, std::vector<char *> &vecFree) {
    if (bAllClear) {
      vecFree.reserve(m_vecBuffer.size());
      for (char *&p : m_vecBuffer) {
        if (p != nullptr) vecFree.push_back(p);
        p = nullptr;
      }
    } else if (m_vecBuffer.size() > kTrimAbove) {
      // At exactly kTrimAbove entries a trim counts as under way but frees nothing.
      const auto first = m_vecBuffer.begin();
      const auto last = first + static_cast<std::ptrdiff_t>(kTrimCount);
      vecFree.assign(first, last);
      m_vecBuffer.erase(first, last);
    }
  }

  class CLock {
   public:
    explicit CLock(pthread_mutex_t &hMutex) : m_hMutex(hMutex) {
      pthread_mutex_lock(&m_hMutex);
    }
    ~CLock() { pthread_mutex_unlock(&m_hMutex); }
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

   private:
    pthread_mutex_t &m_hMutex;
  };

  mutable pthread_mutex_t m_hBuffer;
  std::vector<char *> m_vecBuffer;
  int m_nBufferWritingThread;
};

// The process's one manager: null before the first successful query and
// after orvik_query_client_exit(). Read it only while no query call runs.
extern ORVIK_API CBufferManager *g_pBufManager;

#endif  // ORVIK_AGENTAPI_BUFFERMANAGER_H
