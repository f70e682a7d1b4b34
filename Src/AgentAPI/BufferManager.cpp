#include "BufferManager.h"

#include <mutex>
#include <new>
#include <tuple>

#include "BufferManagerAccess.h"
#include "OrvikAgentAPI.h"

CBufferManager *g_pBufManager = nullptr;

// The manager's members are defined inline in its header, and the library
// exports them with g_pBufManager: taking their addresses here emits every one
// of them in the library, so a caller's calls resolve to the library's copy.
__attribute__((used)) static const auto kExportedMembers = std::make_tuple(
    &CBufferManager::AddBuffer, &CBufferManager::ReleaseBuf,
    &CBufferManager::GetBufferCount, &CBufferManager::GetBuffer);

namespace {
// Guards g_pBufManager itself (creation and reset), never held while the
// manager's own mutex is taken.
std::mutex g_ManagerMutex;
}  // namespace

CBufferManager *AcquireBufManager() {
  std::lock_guard<std::mutex> lock(g_ManagerMutex);
  if (g_pBufManager == nullptr) g_pBufManager = new (std::nothrow) CBufferManager;
  return g_pBufManager;
}

bool orvik_query_client_exit(void) {
  CBufferManager *pManager = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_ManagerMutex);
    pManager = g_pBufManager;
    g_pBufManager = nullptr;
  }
  delete pManager;  // frees every reply
  return false;
}
