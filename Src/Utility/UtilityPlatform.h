// The utility library's one platform seam: every call whose form differs
// between POSIX and Windows (mingw-w64) is wrapped here once, so that the
// sources above it are the same on both. UtilityPlatformPosix.cpp and
// UtilityPlatformWin.cpp hold the two forms; a build compiles one of them.
//
// Internal header: not installed, nothing here is exported.
// Paths are byte strings passed to the C library unchanged. All functions are
// reentrant and thread-safe; a DirReader belongs to one thread at a time.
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

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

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

// The mutex of CReadFile, with default attributes. Not recursive.
class FileMutex {
 public:
  FileMutex();
  ~FileMutex();
  FileMutex(const FileMutex &) = delete;
  FileMutex &operator=(const FileMutex &) = delete;

  void Lock();
  void Unlock();

 private:
#ifdef ORVIK_FILE_MUTEX_WIN32
  void *m_hMutex;  // a Win32 mutex handle
#else
  pthread_mutex_t m_mutex;
#endif
};

#ifndef ORVIK_FILE_MUTEX_WIN32
inline FileMutex::FileMutex() { pthread_mutex_init(&m_mutex, nullptr); }
inline FileMutex::~FileMutex() { pthread_mutex_destroy(&m_mutex); }
inline void FileMutex::Lock() { pthread_mutex_lock(&m_mutex); }
inline void FileMutex::Unlock() { pthread_mutex_unlock(&m_mutex); }
#endif

// Converts t to local time in *pTm (reentrant). False when t cannot be
// converted (its year does not fit an int).
//
// Outside the years the Windows C runtime converts (1970 to 3000), both
// directions use the zone's standard time there: no daylight saving applies.
bool LocalTime(time_t t, struct tm *pTm);

// The time_t of the local time *pTm, like mktime: fields out of range are
// normalised (and written back), tm_isdst -1 lets the C library decide
// whether daylight saving applies. -1 when it cannot be represented (or for
// the second before 1970 UTC).
time_t MakeLocalTime(struct tm *pTm);

// Compares two texts without regard to ASCII letter case, like strcasecmp.
int CompareNoCase(const char *a, const char *b);

// What a status read tells about a file (following symbolic links).
struct FileStatus {
  bool bDirectory = false;
  bool bRegular = false;
  int64_t nSize = 0;
  // Identity of the file on its volume (device and inode on POSIX, volume
  // serial and file index on Windows, where only FolderId fills them); equal
  // ids name the same file.
  uint64_t nVolume = 0;
  uint64_t nFileId = 0;
};

// Reads the status of sPath, following symbolic links. False when it cannot
// be read (missing, no permission, name too long).
bool StatPath(const char *sPath, FileStatus *pStatus);

// Reads the status of the file under an open stream. False on failure.
bool StatStream(FILE *fp, FileStatus *pStatus);

// Identity of the folder sPath for loop detection (same fields as above).
// False when it cannot be read.
bool FolderId(const char *sPath, FileStatus *pStatus);

// Identity of the file sPath names (following symbolic links) or of the
// file under an open stream: the volume and file id fields above, filled on
// both systems. False when it cannot be read.
bool PathFileId(const char *sPath, FileStatus *pStatus);
bool StreamFileId(FILE *fp, FileStatus *pStatus);

// The entries of one folder, in the order the system lists them, "." and
// ".." included. Closes the folder when destroyed.
class DirReader {
 public:
  DirReader();
  ~DirReader();
  DirReader(const DirReader &) = delete;
  DirReader &operator=(const DirReader &) = delete;

  // Opens the folder sPath. False when it cannot be opened as a folder.
  bool Open(const char *sPath);
  // Stores the next entry's name; false when there are no more.
  bool Next(std::string *pName);
  // What the entry sName of this folder is, following symbolic links, as a
  // status read of sFullPath (the folder's path + "/" + sName) would tell:
  // kUnreadable when its status cannot be read. Where the listing itself
  // already tells (a regular file or folder that is no link, in a folder
  // whose entries may be examined), no status is read.
  enum EntryKind { kUnreadable, kFile, kFolder };
  EntryKind KindOf(const std::string &sName, const std::string &sFullPath) const;
  // Removes the entry sName of this folder (not a folder itself), relative
  // to the open folder where the system allows it, so that the length of
  // the folder's own path does not matter; sFullPath is the same entry by
  // its full path, for systems that remove only by path. False on failure.
  bool Remove(const std::string &sName, const std::string &sFullPath) const;

 private:
  struct Handle;
  Handle *m_pHandle;
};

// Writes the working directory into sBuf (nSize bytes with the NUL). False,
// with sBuf the empty text, when it does not fit or cannot be read.
bool WorkingDir(char *sBuf, size_t nSize);

// 64-bit stream positioning: whence is SEEK_SET or SEEK_END. Seek gives
// false on failure; Tell gives -1.
bool Seek(FILE *fp, int64_t nOffset, int whence);
int64_t Tell(FILE *fp);

}  // namespace orvik_platform

#endif  // ORVIK_UTILITY_UTILITYPLATFORM_H
