// File copying.
#include "FileCopy.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "../UtilityPlatform.h"
#include "Log.h"

namespace {

// Holds the caller's mutex, if any, for one scope.
class OptionalLock {
 public:
  explicit OptionalLock(pthread_mutex_t *m) : m_(m) {
    if (m_ != nullptr) pthread_mutex_lock(m_);
  }
  ~OptionalLock() {
    if (m_ != nullptr) pthread_mutex_unlock(m_);
  }
  OptionalLock(const OptionalLock &) = delete;
  OptionalLock &operator=(const OptionalLock &) = delete;

 private:
  pthread_mutex_t *m_;
};

// Moves up to nWanted bytes through pBuf; returns the bytes written, which
// is less than nWanted when the source ends, a read fails or a write fails
// (the loops stop there).
size_t CopyBlock(FILE *fpSrc, FILE *fpDsn, unsigned char *pBuf, size_t nWanted) {
  const size_t nRead = fread(pBuf, 1, nWanted, fpSrc);
  if (nRead == 0) return 0;
  return fwrite(pBuf, 1, nRead, fpDsn);
}

// Whether two names, or the files under two streams, are one file (equal
// volume and file ids). False when either identity cannot be read: a missing
// file is no other file.
bool SameFile(const orvik_platform::FileStatus &a, const orvik_platform::FileStatus &b) {
  return a.nVolume == b.nVolume && a.nFileId == b.nFileId;
}

bool SamePathFile(const char *sPath1, const char *sPath2) {
  orvik_platform::FileStatus a, b;
  return orvik_platform::PathFileId(sPath1, &a) && orvik_platform::PathFileId(sPath2, &b) &&
         SameFile(a, b);
}

bool SameStreamFile(FILE *fp1, FILE *fp2) {
  orvik_platform::FileStatus a, b;
  return orvik_platform::StreamFileId(fp1, &a) && orvik_platform::StreamFileId(fp2, &b) &&
         SameFile(a, b);
}

// Logs a named file that could not be opened: the message, then the name.
void LogOpenFailure(const char *sMessage, const char *sFile) {
  WriteError(sMessage);
  WriteError(sFile);
}

}  // namespace

int64_t FileCopy(FILE *fpSrc, FILE *fpDsn, size_t nStart, size_t nEnd, unsigned char *pBuf,
                 size_t nBufSize, pthread_mutex_t *nMutex) {
  if (fpSrc == nullptr || fpDsn == nullptr || pBuf == nullptr || nBufSize == 0 || nEnd < nStart ||
      nStart > static_cast<size_t>(INT64_MAX))
    return -1;
  OptionalLock lock(nMutex);
  if (!orvik_platform::Seek(fpSrc, static_cast<int64_t>(nStart), SEEK_SET)) return -1;
  const size_t nCount = nEnd - nStart;
  size_t nCopied = 0;
  while (nCopied < nCount && !feof(fpSrc)) {
    const size_t nLeft = nCount - nCopied;
    const size_t nBlock = nLeft < nBufSize ? nLeft : nBufSize;
    const size_t nMoved = CopyBlock(fpSrc, fpDsn, pBuf, nBlock);
    nCopied += nMoved;
    if (nMoved < nBlock) break;
  }
  return static_cast<int64_t>(nCopied);
}

int64_t FileCopy(FILE *fpSrc, FILE *fpDsn, size_t nMemUsed, pthread_mutex_t *nMutex,
                 size_t nLengthLimit) {
  if (fpSrc == nullptr || fpDsn == nullptr || nMemUsed == 0 || nMemUsed == SIZE_MAX) return -1;
  std::unique_ptr<unsigned char[]> pBuf(new (std::nothrow) unsigned char[nMemUsed + 1]);
  if (!pBuf) return -1;

  OptionalLock lock(nMutex);
  orvik_platform::Seek(fpDsn, 0, SEEK_END);
  const int64_t nStartOffset = orvik_platform::Tell(fpDsn);
  orvik_platform::Seek(fpSrc, 0, SEEK_SET);
  // A file appended to itself would grow as fast as it is read: only the
  // bytes it held when the call began are copied.
  const bool bSameFile = SameStreamFile(fpSrc, fpDsn);
  size_t nCap = nLengthLimit != 0 ? nLengthLimit : SIZE_MAX;
  if (bSameFile) {
    const size_t nHeld = nStartOffset > 0 ? static_cast<size_t>(nStartOffset) : 0;
    if (nHeld < nCap) nCap = nHeld;
  }
  size_t nDone = 0;
  while (!feof(fpSrc) && nDone < nCap) {
    const size_t nWanted = nCap - nDone < nMemUsed ? nCap - nDone : nMemUsed;
    const size_t nMoved = CopyBlock(fpSrc, fpDsn, pBuf.get(), nWanted);
    nDone += nMoved;
    if (nMoved < nWanted) break;
  }

  // The check runs under the caller's mutex too, so that another copy under
  // the same mutex cannot grow the destination between the loop and the check.
  // Seeking flushes what was written; a failed flush fails the check.
  const bool bFlushed = orvik_platform::Seek(fpDsn, 0, SEEK_END);
  const int64_t nEndOffset = orvik_platform::Tell(fpDsn);
  orvik_platform::FileStatus st;
  if (!orvik_platform::StatStream(fpSrc, &st)) return -1;
  const int64_t nSourceSize = bSameFile ? nStartOffset : st.nSize;
  const int64_t nExpected = nLengthLimit == 0 ? nSourceSize : static_cast<int64_t>(nLengthLimit);
  if (!bFlushed || nStartOffset < 0 || nEndOffset < 0 || nEndOffset - nStartOffset != nExpected)
    return -2;
  return nEndOffset;
}

bool FileCopy(const char *sSrcFile, const char *sDsnFile, size_t nMemUsed) {
  if (sSrcFile == nullptr || sDsnFile == nullptr || nMemUsed == 0) return false;
  FILE *fpSrc = fopen(sSrcFile, "rb");
  if (fpSrc == nullptr) {
    LogOpenFailure("Error read file", sSrcFile);
    return false;
  }
  // Opening the source itself for writing would empty it before a byte was
  // read: a copy onto the source (by any name or link) is refused first.
  if (SamePathFile(sSrcFile, sDsnFile)) {
    WriteError(std::string("Error copy file onto itself: ") + sDsnFile);
    fclose(fpSrc);
    return false;
  }
  FILE *fpDsn = fopen(sDsnFile, "wb");
  if (fpDsn == nullptr) {
    LogOpenFailure("Error write file", sDsnFile);
    fclose(fpSrc);
    return false;
  }
  const int64_t nResult = FileCopy(fpSrc, fpDsn, nMemUsed, nullptr, 0);
  fclose(fpSrc);
  const bool bClosed = fclose(fpDsn) == 0;  // a failed final flush is a failed copy
  return nResult >= 0 && bClosed;
}
