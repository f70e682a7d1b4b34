// The utility library's one platform seam: the calls whose form differs
// between POSIX and Windows, written once here so that the sources above
// them are the same on both.
//
// Two builds of the file utilities exist: the library's, and the console's
// own copy (ORVIK_UTILITY_CONSOLE_BUILD). They differ on Windows only:
//   - the separator put after the working directory (default log folder,
//     settings path): "/" in the library, "\\" in the Windows console;
//   - the mutex of CReadFile: a POSIX mutex in the library (winpthreads on
//     Windows), a Win32 mutex in the Windows console, taken by checking it
//     and sleeping 2 ms between checks.
// File offsets and sizes are 64-bit on both systems.
#ifndef ORVIK_UTILITY_UTILITYPLATFORM_H
#define ORVIK_UTILITY_UTILITYPLATFORM_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef _WIN32
#include <io.h>
#else
#include <strings.h>
#endif

#if defined(_WIN32) && defined(ORVIK_UTILITY_CONSOLE_BUILD)
#define ORVIK_FILE_MUTEX_WIN32 1
#else
#include <pthread.h>
#endif

namespace orvik_platform {

// Put between the working directory and a file name.
#if defined(_WIN32) && defined(ORVIK_UTILITY_CONSOLE_BUILD)
constexpr char kWorkDirSeparator[] = "\\";
#else
constexpr char kWorkDirSeparator[] = "/";
#endif

// The mutex of CReadFile, with default attributes.
#ifdef ORVIK_FILE_MUTEX_WIN32
typedef void *FileMutex;  // a Win32 mutex handle
void InitFileMutex(FileMutex *pMutex);
void DestroyFileMutex(FileMutex *pMutex);
void LockFileMutex(FileMutex *pMutex);
void UnlockFileMutex(FileMutex *pMutex);
#else
typedef pthread_mutex_t FileMutex;
inline void InitFileMutex(FileMutex *pMutex) { pthread_mutex_init(pMutex, nullptr); }
inline void DestroyFileMutex(FileMutex *pMutex) { pthread_mutex_destroy(pMutex); }
inline void LockFileMutex(FileMutex *pMutex) { pthread_mutex_lock(pMutex); }
inline void UnlockFileMutex(FileMutex *pMutex) { pthread_mutex_unlock(pMutex); }
#endif

// Converts t to local time in *pOut (thread-safe). False on failure.
inline bool LocalTime(time_t t, struct tm *pOut) {
#ifdef _WIN32
  return localtime_s(pOut, &t) == 0;
#else
  return localtime_r(&t, pOut) != nullptr;
#endif
}

// Compares two texts without regard to ASCII letter case, like strcasecmp.
inline int CompareNoCase(const char *a, const char *b) {
#ifdef _WIN32
  return _stricmp(a, b);
#else
  return strcasecmp(a, b);
#endif
}

// Seeks fp to the 64-bit offset from the start; 0 on success.
inline int SeekFile(FILE *fp, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(fp, offset, SEEK_SET);
#else
  return fseeko(fp, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// The 64-bit size of the open file and whether it is a regular file. False
// when the file system cannot tell.
inline bool OpenFileStatus(FILE *fp, uint64_t *pnSize, bool *pbRegular) {
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(_fileno(fp), &st) != 0) return false;
  *pbRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return false;
  *pbRegular = S_ISREG(st.st_mode);
#endif
  *pnSize = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace orvik_platform

#endif  // ORVIK_UTILITY_UTILITYPLATFORM_H
