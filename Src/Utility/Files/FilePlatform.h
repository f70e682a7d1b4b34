// Operating-system seam of the file and time utilities: the few directory,
// file-status, stream-offset and local-time calls whose names differ between
// the POSIX C library and the Windows C runtime (mingw-w64). Everything else
// in Files/ and Time/ uses only standard C and C++.
//
// Internal header: not installed, nothing here is exported.
// Paths are byte strings passed to the C library unchanged. All functions are
// reentrant and thread-safe; a DirReader belongs to one thread at a time.
#ifndef ORVIK_UTILITY_FILES_FILEPLATFORM_H
#define ORVIK_UTILITY_FILES_FILEPLATFORM_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace file_platform {

// What a status read tells about a path (following symbolic links).
struct FileStatus {
  bool bDirectory = false;
  int64_t nSize = 0;
  // Identity of the file on its volume (device and inode on POSIX, volume
  // serial and file index on Windows); equal ids name the same file.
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

// Local broken-down time of t (reentrant). False when t cannot be converted.
bool LocalTime(time_t t, struct tm *pTm);

}  // namespace file_platform

#endif  // ORVIK_UTILITY_FILES_FILEPLATFORM_H
