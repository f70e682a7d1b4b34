// Files, logs, the whole-file reader, paths and directories, file copying
// and small file helpers: lead header of the Files domain.
//
// Conventions of every function in this folder:
// - Text: file names and file contents are byte strings (NUL-terminated
//   char arrays or tstring); no character set is assumed or converted. When a
//   path is taken apart, both "/" and "\\" count as separators; when a
//   separator is inserted, it is "/".
// - Lengths and offsets count bytes. File sizes and offsets are 64-bit.
// - Ownership: a buffer a function hands out (CReadFile) belongs to its
//   caller, who frees it as a character array (delete[]). Everything else is
//   written into the caller's own buffers or strings.
// - Failures are told by the result (false, 0, null) and, where a named file
//   is concerned, logged to the day's .err file as two lines: the message,
//   then the file name.
// - Paths of any length are accepted: full paths are built in strings, and
//   a path the system refuses is a file that cannot be opened or read.
// - Thread safety: logging is thread-safe; one CReadFile may be shared by
//   threads (its own mutex); FileCopy's stream forms take the caller's mutex;
//   the other functions keep no shared state unless their header says so.
// - The operating system's directory, status, stream-offset and local-time
//   calls sit behind ../UtilityPlatform.h (internal, not installed).
#ifndef ORVIK_UTILITY_FILES_FILEUTILITY_H
#define ORVIK_UTILITY_FILES_FILEUTILITY_H

#include "FileCopy.h"
#include "FileHelpers.h"
#include "Log.h"
#include "Paths.h"
#include "ReadFile.h"
#include "XmlItem.h"

#endif  // ORVIK_UTILITY_FILES_FILEUTILITY_H
