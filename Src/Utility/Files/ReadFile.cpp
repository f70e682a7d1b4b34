#include "ReadFile.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <new>

#include "Log.h"

namespace {

// Bytes the open file can still deliver from offset, when the file system
// knows its size (regular files); otherwise `wanted` unchanged.
size_t AvailableFrom(FILE *fp, int64_t offset, size_t wanted) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return wanted;
  if (offset >= static_cast<int64_t>(st.st_size)) return 0;
  const uint64_t left = static_cast<uint64_t>(st.st_size - offset);
  return left < wanted ? static_cast<size_t>(left) : wanted;
}

// Locks a pthread mutex for one scope.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
  ~ScopedLock() { pthread_mutex_unlock(m_); }
  ScopedLock(const ScopedLock &) = delete;
  ScopedLock &operator=(const ScopedLock &) = delete;

 private:
  pthread_mutex_t *m_;
};

}  // namespace

CReadFile::CReadFile()
    : m_fpFileRead(nullptr), m_nReadThreadCount(0), m_bWriting(false),
      m_nFileSize(0) {
  pthread_mutex_init(&m_mutex, nullptr);
}

CReadFile::~CReadFile() {
  pthread_mutex_destroy(&m_mutex);
  if (m_fpFileRead != nullptr) fclose(m_fpFileRead);
}

bool CReadFile::SwitchTo(const char *sFilename) {
  // The name of the open file (on a fresh object, the empty name with no
  // file open) needs no switch.
  if (strcasecmp(sFilename, m_sFileRead.c_str()) == 0) return true;
  FILE *fp = fopen(sFilename, "rb");
  if (fp == nullptr) {
    WriteLog(tstring("Failed open file  ") + sFilename);
    return false;
  }
  // Reads hold m_mutex for their whole duration, so no read is in progress
  // here; the flag marks the switch for anyone inspecting the object.
  m_bWriting = true;
  if (m_fpFileRead != nullptr) fclose(m_fpFileRead);
  m_fpFileRead = fp;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) {
    WriteError("_fstat( _fileno(m_fpFileRead) failed");
    WriteError(sFilename);
    m_nFileSize = 0;
  } else {
    m_nFileSize = static_cast<size_t>(st.st_size);
  }
  m_sFileRead = sFilename;
  m_bWriting = false;
  return true;
}

size_t CReadFile::ReadFile(const char *sFilename, char **pBuffer,
                           int64_t offset, size_t length, bool bZeroIsAll) {
  if (sFilename == nullptr || pBuffer == nullptr) return 0;
  ScopedLock lock(&m_mutex);
  if (!SwitchTo(sFilename)) return 0;
  if (m_fpFileRead == nullptr) {  // the empty name on a fresh object
    *pBuffer = new char[1]{'\0'};
    return 0;
  }
  ++m_nReadThreadCount;

  size_t nSize = length;
  if (length == 0 && bZeroIsAll) nSize = m_nFileSize;
  // Never allocate for bytes the file cannot deliver.
  size_t nWanted = offset < 0 ? 0 : AvailableFrom(m_fpFileRead, offset, nSize);
  char *buf = new (std::nothrow) char[nWanted + 1];
  if (buf == nullptr) {  // only for absurd lengths on non-regular files
    nWanted = 0;
    buf = new char[1];
  }
  size_t nRead = 0;
  if (nWanted > 0 && fseeko(m_fpFileRead, static_cast<off_t>(offset),
                            SEEK_SET) == 0) {
    nRead = fread(buf, 1, nWanted, m_fpFileRead);
    clearerr(m_fpFileRead);
  }
  buf[nRead] = '\0';
  *pBuffer = buf;
  --m_nReadThreadCount;
  return nRead;
}

size_t CReadFile::ReadFile(const char *sFilename, tstring &pBuffer,
                           int64_t offset, size_t length, bool bZeroIsAll) {
  char *buf = nullptr;
  const size_t n = ReadFile(sFilename, &buf, offset, length, bZeroIsAll);
  if (n != 0)
    pBuffer.assign(buf);  // the text ends at the first NUL of the content
  else
    pBuffer.clear();
  delete[] buf;
  return n;
}

size_t ReadFile(const char *sFilename, char **pBuffer, int64_t offset,
                size_t length, bool bZeroIsAll) {
  CReadFile reader;
  return reader.ReadFile(sFilename, pBuffer, offset, length, bZeroIsAll);
}

size_t ReadFile(const char *sFilename, tstring &pBuffer, int64_t offset,
                size_t length, bool bZeroIsAll) {
  CReadFile reader;
  return reader.ReadFile(sFilename, pBuffer, offset, length, bZeroIsAll);
}
