// Day-file logging.
#include "Log.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <utility>

#include "../Global.h"
#include "../UtilityPlatform.h"

namespace {

// Guards every read and write of g_sLogPath made by logging, so that the
// default directory is filled exactly once when first lines race.
std::mutex g_LogPathMutex;

// Held while a line is appended. POSIX appends are atomic on their own; the
// Windows C runtime appends by seeking to the end and then writing, so two
// threads could write their lines at the same offset.
std::mutex g_DayFileMutex;

// The default log directory: the working directory at the first call that
// finds g_sLogPath empty. When the working directory cannot be read (longer
// than the 1000-byte buffer), this line goes to the current directory and
// the next call tries again.
tstring DefaultLogDir() {
  std::lock_guard<std::mutex> lock(g_LogPathMutex);
  if (g_sLogPath.empty()) {
    char sCwd[1000] = {0};
    if (!orvik_platform::WorkingDir(sCwd, sizeof sCwd)) return ".";
    g_sLogPath = sCwd;
  }
  return g_sLogPath;
}

// One reading of the clock, as local time (reentrant conversion).
struct tm LocalNow() {
  struct tm tmNow;
  if (!orvik_platform::LocalTime(time(nullptr), &tmNow)) memset(&tmNow, 0, sizeof tmNow);
  return tmNow;
}

void FormatTime(const struct tm &tmNow, char (&sTime)[100]) {
  strftime(sTime, sizeof sTime, "%Y-%m-%d %H:%M:%S", &tmNow);
}

void WriteDayLine(const tstring &content, const char *sFilePath, bool bError) {
  const struct tm tmNow = LocalNow();
  char sDate[100];
  strftime(sDate, sizeof sDate, "%Y%m%d", &tmNow);

  tstring sFile;
  if (sFilePath == nullptr) {
    sFile = DefaultLogDir() + orvik_platform::kWorkDirSeparator;
  } else {
    sFile = sFilePath;
    if (sFile.empty() || (sFile.back() != '/' && sFile.back() != '\\')) sFile += "/";
  }
  sFile += sDate;
  sFile += bError ? ".err" : ".log";

  char sTime[100];
  FormatTime(tmNow, sTime);

  tstring sLine = "[";
  sLine += sTime;
  sLine += "]\t";
  sLine += content.c_str();
  sLine += "\n";

  std::lock_guard<std::mutex> lock(g_DayFileMutex);
  FILE *fp = fopen(sFile.c_str(), "ab");
  if (fp != nullptr) {
    // The whole line in one fwrite: on POSIX, lines that other processes
    // append do not interleave with it (up to the stdio buffer size).
    fwrite(sLine.data(), 1, sLine.size(), fp);
    fclose(fp);
  } else {
    printf("[%s] %s\n", sTime, content.c_str());
    printf("Cannot write log file %s!\r\n", sFile.c_str());
  }
}

}  // namespace

void WriteLog(tstring content, const char *sFilePath, bool bError) {
  try {
    WriteDayLine(content, sFilePath, bError);
  } catch (...) {
    // Out of memory for the file name or the line: this line is lost, but
    // logging never fails towards its caller.
  }
}

void SetLogDir(const char *sDir) {
  try {
    tstring sNew = sDir != nullptr ? sDir : "";
    std::lock_guard<std::mutex> lock(g_LogPathMutex);
    g_sLogPath.swap(sNew);
  } catch (...) {
    // Out of memory for the name: the directory stays as it was.
  }
}

void WriteError(tstring content, const char *sFilePath) {
  WriteLog(std::move(content), sFilePath, true);
}

void WriteLog(FILE *fp, tstring content) {
  char sTime[100];
  FormatTime(LocalNow(), sTime);
  if (fp != nullptr) {
    fprintf(fp, "[%s] %s\n", sTime, content.c_str());
  } else {
    printf("[%s] %s\n", sTime, content.c_str());
    puts("Cannot write log file!\r");
  }
}
