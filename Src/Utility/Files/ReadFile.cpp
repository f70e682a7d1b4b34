#include "ReadFile.h"

#include <new>

#include "../UtilityPlatform.h"
#include "Log.h"

namespace {

// Bytes the open file can still deliver from offset, when the file system
// knows its size (regular files); otherwise `wanted` unchanged.
size_t AvailableFrom(FILE *fp, int64_t offset, size_t wanted) {
  orvik_platform::FileStatus st;
  if (!orvik_platform::StatStream(fp, &st) || !st.bRegular) return wanted;
  const uint64_t nFileSize = static_cast<uint64_t>(st.nSize);
  if (static_cast<uint64_t>(offset) >= nFileSize) return 0;
  const uint64_t left = nFileSize - static_cast<uint64_t>(offset);
  return left < wanted ? static_cast<size_t>(left) : wanted;
}

// Locks the reader's mutex for one scope.
class ScopedLock {
 public:
  explicit ScopedLock(orvik_platform::FileMutex *m) : m_(m) { m_->Lock(); }
  ~ScopedLock() { m_->Unlock(); }
  ScopedLock(const ScopedLock &) = delete;
  ScopedLock &operator=(const ScopedLock &) = delete;

 private:
  orvik_platform::FileMutex *m_;
};

}  // namespace

CReadFile::CReadFile()
    : m_fpFileRead(nullptr), m_mutex(new orvik_platform::FileMutex), m_nReadThreadCount(0),
      m_bWriting(false), m_nFileSize(0) {}

CReadFile::~CReadFile() {
  if (m_fpFileRead != nullptr) fclose(m_fpFileRead);
}

bool CReadFile::SwitchTo(const char *sFilename) {
  // The name of the open file (on a fresh object, the empty name with no
  // file open) needs no switch.
  if (orvik_platform::CompareNoCase(sFilename, m_sFileRead.c_str()) == 0) return true;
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
  orvik_platform::FileStatus st;
  if (!orvik_platform::StatStream(fp, &st)) {
    WriteError("_fstat( _fileno(m_fpFileRead) failed");
    WriteError(sFilename);
    m_nFileSize = 0;
  } else {
    m_nFileSize = static_cast<size_t>(st.nSize);
  }
  m_sFileRead = sFilename;
  m_bWriting = false;
  return true;
}

size_t CReadFile::ReadFile(const char *sFilename, char **pBuffer,
                           int64_t offset, size_t length, bool bZeroIsAll) {
  if (sFilename == nullptr || pBuffer == nullptr) return 0;
  ScopedLock lock(m_mutex.get());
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
  if (nWanted > 0 && orvik_platform::Seek(m_fpFileRead, offset, SEEK_SET)) {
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
