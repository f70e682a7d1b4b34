// The Win32 mutex of the console's whole-file reader.
#include <windows.h>

#include "UtilityPlatform.h"

namespace orvik_platform {

void InitFileMutex(FileMutex *pMutex) { *pMutex = CreateMutexW(nullptr, FALSE, nullptr); }

void DestroyFileMutex(FileMutex *pMutex) {
  if (*pMutex != nullptr) CloseHandle(static_cast<HANDLE>(*pMutex));
  *pMutex = nullptr;
}

// Checks the mutex and sleeps 2 ms between checks until it is ours. A mutex
// left by a thread that ended while holding it is ours as well.
void LockFileMutex(FileMutex *pMutex) {
  while (WaitForSingleObject(static_cast<HANDLE>(*pMutex), 0) == WAIT_TIMEOUT) Sleep(2);
}

void UnlockFileMutex(FileMutex *pMutex) { ReleaseMutex(static_cast<HANDLE>(*pMutex)); }

}  // namespace orvik_platform
