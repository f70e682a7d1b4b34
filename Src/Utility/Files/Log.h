// Day-file logging: one timestamped line per call, appended to
// <dir>/<YYYYMMDD>.log (events) or <dir>/<YYYYMMDD>.err (errors).
// Logging never fails towards its caller. Thread-safe.
#ifndef ORVIK_UTILITY_LOG_H
#define ORVIK_UTILITY_LOG_H

#include <cstdio>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Appends "[YYYY-mm-dd HH:MM:SS]\t<content>\n" to the day file in directory
// sFilePath (null: the process's working directory at the first such call).
// When the file cannot be opened the line and a warning go to standard output.
UTILITY_API void WriteLog(tstring content, const char *sFilePath = nullptr,
                          bool bError = false);

// Makes sDir the default log directory of the process (the one used when
// sFilePath is null). Null or "" clears it: the working directory at the
// next log line is used again.
UTILITY_API void SetLogDir(const char *sDir);

// Same as WriteLog(content, sFilePath, true).
UTILITY_API void WriteError(tstring content, const char *sFilePath = nullptr);

// Writes "[YYYY-mm-dd HH:MM:SS] <content>\n" to fp (neither flushed nor
// closed). A null fp prints the line and a warning to standard output.
UTILITY_API void WriteLog(FILE *fp, tstring content);

#endif  // ORVIK_UTILITY_LOG_H
