// The POSIX and Windows (mingw-w64) forms of the file and time seam.
#include "FilePlatform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace file_platform {

#if defined(_WIN32)

namespace {

// Copies the runtime's status into FileStatus; nFileId stays 0 because this status carries no file
// index, and only FolderId fills it from an open handle.
void FromStat(const struct _stati64 &st, FileStatus *pStatus) {
  pStatus->bDirectory = (st.st_mode & _S_IFDIR) != 0;
  pStatus->nSize = st.st_size;
  pStatus->nVolume = static_cast<uint64_t>(st.st_dev);
  pStatus->nFileId = 0;  // the C runtime has no file index; see FolderId
}

}  // namespace

bool StatPath(const char *sPath, FileStatus *pStatus) {
  struct _stati64 st;
  if (_stati64(sPath, &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

bool StatStream(FILE *fp, FileStatus *pStatus) {
  struct _stati64 st;
  if (_fstati64(_fileno(fp), &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

bool FolderId(const char *sPath, FileStatus *pStatus) {
  // Access 0 with backup semantics lets folders be opened as well as files, and sharing every mode
  // keeps the open from clashing with other openers; the handle is closed before its data is used.
  HANDLE h = CreateFileA(sPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool bOk = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!bOk) return false;
  pStatus->bDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  pStatus->nVolume = info.dwVolumeSerialNumber;
  // The two 32-bit halves form one 64-bit index: high 1 and low 2 give 0x100000002.
  pStatus->nFileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// _findfirsti64 already returns the first entry, so bPending keeps it in data until the first Next
// hands it out.
struct DirReader::Handle {
  intptr_t nFind = -1;
  struct _finddatai64_t data;
  bool bPending = false;  // data holds an entry not yet handed out
};

DirReader::DirReader() : m_pHandle(nullptr) {}

DirReader::~DirReader() {
  if (m_pHandle != nullptr) {
    _findclose(m_pHandle->nFind);
    delete m_pHandle;
  }
}

bool DirReader::Open(const char *sPath) {
  std::string sPattern = sPath;
  if (!sPattern.empty() && sPattern.back() != '/' && sPattern.back() != '\\') sPattern += '/';
  sPattern += '*';
  Handle *h = new Handle;
  h->nFind = _findfirsti64(sPattern.c_str(), &h->data);
  // -1 means no match or no such folder. The Handle is freed and m_pHandle is left as it was, so
  // Next keeps returning false.
  if (h->nFind == -1) {
    delete h;
    return false;
  }
  h->bPending = true;
  m_pHandle = h;
  return true;
}

bool DirReader::Next(std::string *pName) {
  if (m_pHandle == nullptr) return false;
  // The first call returns the entry Open fetched, and later calls fetch the next one. False means
  // the listing has ended.
  if (!m_pHandle->bPending && _findnexti64(m_pHandle->nFind, &m_pHandle->data) != 0) return false;
  m_pHandle->bPending = false;
  *pName = m_pHandle->data.name;
  return true;
}

// The name is ignored and the full path is read instead. Anything that is not a folder, a link
// included, counts as a file.
DirReader::EntryKind DirReader::KindOf(const std::string &, const std::string &sFullPath) const {
  FileStatus st;
  if (!StatPath(sFullPath.c_str(), &st)) return kUnreadable;
  return st.bDirectory ? kFolder : kFile;
}

// On failure the buffer is left as an empty string when it has room for one.
bool WorkingDir(char *sBuf, size_t nSize) {
  if (_getcwd(sBuf, static_cast<int>(nSize)) != nullptr) return true;
  if (nSize > 0) sBuf[0] = '\0';
  return false;
}

bool Seek(FILE *fp, int64_t nOffset, int whence) { return _fseeki64(fp, nOffset, whence) == 0; }

int64_t Tell(FILE *fp) { return _ftelli64(fp); }

// localtime_s takes its arguments in the reverse order of localtime_r and returns 0 on success.
bool LocalTime(time_t t, struct tm *pTm) { return localtime_s(pTm, &t) == 0; }

#else  // POSIX

namespace {

void FromStat(const struct stat &st, FileStatus *pStatus) {
  pStatus->bDirectory = S_ISDIR(st.st_mode);
  pStatus->nSize = static_cast<int64_t>(st.st_size);
  pStatus->nVolume = static_cast<uint64_t>(st.st_dev);
  pStatus->nFileId = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

bool StatPath(const char *sPath, FileStatus *pStatus) {
  struct stat st;
  if (stat(sPath, &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

bool StatStream(FILE *fp, FileStatus *pStatus) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

// Here the inode from stat already identifies a folder, so no handle is needed.
bool FolderId(const char *sPath, FileStatus *pStatus) { return StatPath(sPath, pStatus); }

struct DirReader::Handle {
  DIR *pDir = nullptr;
  bool bSearchable = false;          // the status of its entries can be read
  unsigned char nType = DT_UNKNOWN;  // type of the last entry, as listed
};

DirReader::DirReader() : m_pHandle(nullptr) {}

DirReader::~DirReader() {
  if (m_pHandle != nullptr) {
    closedir(m_pHandle->pDir);
    delete m_pHandle;
  }
}

bool DirReader::Open(const char *sPath) {
  DIR *pDir = opendir(sPath);
  if (pDir == nullptr) return false;
  m_pHandle = new Handle;
  m_pHandle->pDir = pDir;
  // Search permission on the open folder is checked once, with effective ids. Without it, KindOf
  // does not trust the listed type and reads the status.
  m_pHandle->bSearchable = faccessat(dirfd(pDir), ".", X_OK, AT_EACCESS) == 0;
  return true;
}

bool DirReader::Next(std::string *pName) {
  if (m_pHandle == nullptr) return false;
  // A null entry means either the end of the folder or a read error; both end the listing.
  const struct dirent *pEntry = readdir(m_pHandle->pDir);
  if (pEntry == nullptr) return false;
  *pName = pEntry->d_name;
  // The type is kept for KindOf, so KindOf must be asked about the name Next just returned.
  m_pHandle->nType = pEntry->d_type;
  return true;
}

DirReader::EntryKind DirReader::KindOf(const std::string &sName, const std::string &) const {
  if (m_pHandle == nullptr) return kUnreadable;
  // The type the listing gave with the name, when it is a plain file or
  // folder (never a link) and the folder lets its entries be examined.
  if (m_pHandle->bSearchable && m_pHandle->nType == DT_REG) return kFile;
  if (m_pHandle->bSearchable && m_pHandle->nType == DT_DIR) return kFolder;
  // Otherwise read the status, relative to the open folder.
  struct stat st;
  // Flag 0 follows links, so a link to a folder gives kFolder and a broken link gives kUnreadable.
  // DT_UNKNOWN and DT_LNK entries end up here.
  if (fstatat(dirfd(m_pHandle->pDir), sName.c_str(), &st, 0) != 0) return kUnreadable;
  return S_ISDIR(st.st_mode) ? kFolder : kFile;
}

bool WorkingDir(char *sBuf, size_t nSize) {
  if (getcwd(sBuf, nSize) != nullptr) return true;
  if (nSize > 0) sBuf[0] = '\0';
  return false;
}

bool Seek(FILE *fp, int64_t nOffset, int whence) {
  return fseeko(fp, static_cast<off_t>(nOffset), whence) == 0;
}

int64_t Tell(FILE *fp) { return static_cast<int64_t>(ftello(fp)); }

// localtime_r returns null when the time cannot be converted.
bool LocalTime(time_t t, struct tm *pTm) { return localtime_r(&t, pTm) != nullptr; }

#endif

}  // namespace file_platform
