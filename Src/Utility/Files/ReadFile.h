// Whole-file reader: CReadFile and the free ReadFile functions.
//
// CReadFile reads a whole file, or a byte range of it, into a new
// NUL-terminated buffer. One object keeps one file open between calls,
// identified by its name (compared without regard to ASCII letter case), so
// repeated range reads of the same file need no reopening. One object may be
// shared by several threads: every read holds the object's mutex from the
// name comparison to the end of its read, so a read always reads the file it
// named.
//
// Results: the number of bytes delivered, 0 when nothing was read (missing
// file, empty file, a request for 0 bytes, an offset at or past the end).
// When the requested range runs past the end of the file, the result is the
// count actually read and the buffer holds exactly those bytes and a NUL;
// nothing beyond them is filled or reported.
//
// Diagnostics: "Failed open file  " + name goes to the day's .log file;
// a failing fstat after opening writes "_fstat( _fileno(m_fpFileRead) failed"
// and the name to the day's .err file, records a size of 0 and goes on.
#ifndef ORVIK_UTILITY_READFILE_H
#define ORVIK_UTILITY_READFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

namespace orvik_platform {
class FileMutex;
}

class UTILITY_API CReadFile {
 public:
  CReadFile();
  ~CReadFile();
  CReadFile(const CReadFile &) = delete;
  CReadFile &operator=(const CReadFile &) = delete;

  // Reads `length` bytes from `offset` of sFilename (the whole file when
  // length is 0 and bZeroIsAll is set) into a new character array stored in
  // *pBuffer; the caller frees it with delete[]. The array always ends with a
  // NUL after the bytes read. When the file cannot be opened, *pBuffer is left
  // untouched and the result is 0. Thread-safe.
  size_t ReadFile(const char *sFilename, char **pBuffer, int64_t offset,
                  size_t length, bool bZeroIsAll);

  // The same into a text: on a non-zero result pBuffer holds the bytes up to
  // the first NUL of the content; otherwise it is the empty text. The result
  // is that of the pointer form.
  size_t ReadFile(const char *sFilename, tstring &pBuffer, int64_t offset,
                  size_t length, bool bZeroIsAll);

 private:
  // Opens sFilename unless it is the file already open. False when it cannot
  // be opened. REQUIRES: m_mutex held.
  bool SwitchTo(const char *sFilename);

  tstring m_sFileRead;
  FILE *m_fpFileRead;
  std::unique_ptr<orvik_platform::FileMutex> m_mutex;
  int m_nReadThreadCount;
  bool m_bWriting;
  size_t m_nFileSize;
};

// One-shot forms: a CReadFile of their own for the one call, so the file is
// closed again before they return. Same results and ownership as above.
UTILITY_API size_t ReadFile(const char *sFilename, char **pBuffer,
                            int64_t offset, size_t length, bool bZeroIsAll);
UTILITY_API size_t ReadFile(const char *sFilename, tstring &pBuffer,
                            int64_t offset, size_t length, bool bZeroIsAll);

#endif  // ORVIK_UTILITY_READFILE_H
