// The POSIX forms of the utility library's platform seam.
#include "UtilityPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvik_platform {

bool LocalTime(time_t t, struct tm *pTm) { return localtime_r(&t, pTm) != nullptr; }

time_t MakeLocalTime(struct tm *pTm) { return mktime(pTm); }

int CompareNoCase(const char *a, const char *b) { return strcasecmp(a, b); }

namespace {

void FromStat(const struct stat &st, FileStatus *pStatus) {
  pStatus->bDirectory = S_ISDIR(st.st_mode);
  pStatus->bRegular = S_ISREG(st.st_mode);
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

bool FolderId(const char *sPath, FileStatus *pStatus) { return StatPath(sPath, pStatus); }

bool PathFileId(const char *sPath, FileStatus *pStatus) { return StatPath(sPath, pStatus); }

bool StreamFileId(FILE *fp, FileStatus *pStatus) { return StatStream(fp, pStatus); }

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
  m_pHandle->bSearchable = faccessat(dirfd(pDir), ".", X_OK, AT_EACCESS) == 0;
  return true;
}

bool DirReader::Next(std::string *pName) {
  if (m_pHandle == nullptr) return false;
  const struct dirent *pEntry = readdir(m_pHandle->pDir);
  if (pEntry == nullptr) return false;
  *pName = pEntry->d_name;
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
  if (fstatat(dirfd(m_pHandle->pDir), sName.c_str(), &st, 0) != 0) return kUnreadable;
  return S_ISDIR(st.st_mode) ? kFolder : kFile;
}

bool DirReader::Remove(const std::string &sName, const std::string &) const {
  if (m_pHandle == nullptr) return false;
  return unlinkat(dirfd(m_pHandle->pDir), sName.c_str(), 0) == 0;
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

}  // namespace orvik_platform
