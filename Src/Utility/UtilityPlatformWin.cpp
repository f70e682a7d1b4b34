// The Windows (mingw-w64) forms of the utility library's platform seam.
#include "UtilityPlatform.h"

#include <direct.h>
#include <io.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace orvik_platform {

#ifdef ORVIK_FILE_MUTEX_WIN32

FileMutex::FileMutex() : m_hMutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

FileMutex::~FileMutex() {
  if (m_hMutex != nullptr) CloseHandle(static_cast<HANDLE>(m_hMutex));
}

// Checks the mutex and sleeps 2 ms between checks until it is ours. A mutex
// left by a thread that ended while holding it is ours as well.
void FileMutex::Lock() {
  while (WaitForSingleObject(static_cast<HANDLE>(m_hMutex), 0) == WAIT_TIMEOUT) Sleep(2);
}

void FileMutex::Unlock() { ReleaseMutex(static_cast<HANDLE>(m_hMutex)); }

#endif

namespace {

const int64_t kSecondsPerDay = 86400;

// x / y and x mod y rounded towards minus infinity. REQUIRES: y > 0.
int64_t FloorDiv(int64_t x, int64_t y) { return x >= 0 ? x / y : -((-x + y - 1) / y); }
int64_t FloorMod(int64_t x, int64_t y) { return x - FloorDiv(x, y) * y; }

// Days from 1970-01-01 to the date y-m-d (m 1 to 12) of the Gregorian
// calendar, extended before its start.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The broken-down form of t seconds after 1970 UTC (no zone, no daylight
// saving). False when its year does not fit tm_year.
bool CivilFromSeconds(int64_t t, struct tm *pTm) {
  const int64_t days = FloorDiv(t, kSecondsPerDay);
  const int64_t secs = FloorMod(t, kSecondsPerDay);
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  if (y - 1900 < INT_MIN || y - 1900 > INT_MAX) return false;
  memset(pTm, 0, sizeof *pTm);
  pTm->tm_year = static_cast<int>(y - 1900);
  pTm->tm_mon = static_cast<int>(m - 1);
  pTm->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  pTm->tm_hour = static_cast<int>(secs / 3600);
  pTm->tm_min = static_cast<int>(secs / 60 % 60);
  pTm->tm_sec = static_cast<int>(secs % 60);
  pTm->tm_wday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  pTm->tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
  return true;
}

// Seconds west of UTC of the zone's standard time.
int64_t ZoneSecondsWest() {
  _tzset();
  return _timezone;
}

}  // namespace

bool LocalTime(time_t t, struct tm *pTm) {
  if (localtime_s(pTm, &t) == 0) return true;
  // Outside the years the runtime converts: the zone's standard time.
  const int64_t nLimit = INT64_MAX / 2;  // far beyond any year an int holds
  if (t < -nLimit || t > nLimit) return false;
  return CivilFromSeconds(static_cast<int64_t>(t) - ZoneSecondsWest(), pTm);
}

time_t MakeLocalTime(struct tm *pTm) {
  const struct tm given = *pTm;
  const time_t t = mktime(pTm);
  if (t != -1) return t;
  // Outside the years the runtime converts: the zone's standard time.
  *pTm = given;
  const int64_t nMonths = static_cast<int64_t>(given.tm_year) * 12 + given.tm_mon;
  const int64_t nDays = DaysFromCivil(1900 + FloorDiv(nMonths, 12), FloorMod(nMonths, 12) + 1, 1) +
                        given.tm_mday - 1;
  const int64_t nSeconds = nDays * kSecondsPerDay + static_cast<int64_t>(given.tm_hour) * 3600 +
                           static_cast<int64_t>(given.tm_min) * 60 + given.tm_sec +
                           ZoneSecondsWest();
  if (!LocalTime(nSeconds, pTm)) return -1;
  return nSeconds;
}

int CompareNoCase(const char *a, const char *b) { return _stricmp(a, b); }

namespace {

void FromStat(const struct _stat64 &st, FileStatus *pStatus) {
  pStatus->bDirectory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  pStatus->bRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
  pStatus->nSize = st.st_size;
  pStatus->nVolume = static_cast<uint64_t>(st.st_dev);
  pStatus->nFileId = 0;  // the C runtime has no file index; see FolderId
}

}  // namespace

bool StatPath(const char *sPath, FileStatus *pStatus) {
  struct _stat64 st;
  if (_stat64(sPath, &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

bool StatStream(FILE *fp, FileStatus *pStatus) {
  struct _stat64 st;
  if (_fstat64(_fileno(fp), &st) != 0) return false;
  FromStat(st, pStatus);
  return true;
}

namespace {

// Volume serial and file index of an open handle.
bool HandleId(HANDLE h, FileStatus *pStatus) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0) return false;
  pStatus->bDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  pStatus->nVolume = info.dwVolumeSerialNumber;
  pStatus->nFileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

// Opens no data: works for files and folders alike.
bool FolderId(const char *sPath, FileStatus *pStatus) {
  HANDLE h = CreateFileA(sPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool bOk = HandleId(h, pStatus);
  CloseHandle(h);
  return bOk;
}

bool PathFileId(const char *sPath, FileStatus *pStatus) { return FolderId(sPath, pStatus); }

bool StreamFileId(FILE *fp, FileStatus *pStatus) {
  const intptr_t h = _get_osfhandle(_fileno(fp));
  return h != -1 && HandleId(reinterpret_cast<HANDLE>(h), pStatus);
}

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
  if (sPath[0] == '\0') return false;  // as opendir; "*" alone would list the working folder
  std::string sPattern = sPath;
  if (!sPattern.empty() && sPattern.back() != '/' && sPattern.back() != '\\') sPattern += '/';
  sPattern += '*';
  Handle *h = new Handle;
  h->nFind = _findfirsti64(sPattern.c_str(), &h->data);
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
  if (!m_pHandle->bPending && _findnexti64(m_pHandle->nFind, &m_pHandle->data) != 0) return false;
  m_pHandle->bPending = false;
  *pName = m_pHandle->data.name;
  return true;
}

// The listing's attributes do not follow links, so the status is read.
DirReader::EntryKind DirReader::KindOf(const std::string &, const std::string &sFullPath) const {
  FileStatus st;
  if (!StatPath(sFullPath.c_str(), &st)) return kUnreadable;
  return st.bDirectory ? kFolder : kFile;
}

bool DirReader::Remove(const std::string &, const std::string &sFullPath) const {
  return remove(sFullPath.c_str()) == 0;
}

bool WorkingDir(char *sBuf, size_t nSize) {
  const int nRoom = nSize > INT_MAX ? INT_MAX : static_cast<int>(nSize);
  if (nRoom > 0 && _getcwd(sBuf, nRoom) != nullptr) return true;
  if (nSize > 0) sBuf[0] = '\0';
  return false;
}

bool Seek(FILE *fp, int64_t nOffset, int whence) {
  if (_fseeki64(fp, nOffset, whence) != 0) return false;
  // A successful seek ends the end-of-file state, as fseek does; this
  // runtime's 64-bit seek leaves it set. clearerr would also drop a recorded
  // read error, so it is used only when there is none.
  if (feof(fp) && !ferror(fp)) clearerr(fp);
  return true;
}

int64_t Tell(FILE *fp) { return _ftelli64(fp); }

}  // namespace orvik_platform
