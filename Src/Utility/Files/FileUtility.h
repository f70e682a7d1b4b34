// Files, logs and the whole-file reader: lead header of the Files domain.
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
// - Thread safety: logging is thread-safe; one CReadFile may be shared by
//   threads (its own mutex); the other functions keep no shared state unless
//   their header says so.
#ifndef ORVIK_UTILITY_FILES_FILEUTILITY_H
#define ORVIK_UTILITY_FILES_FILEUTILITY_H

#include "Log.h"
#include "ReadFile.h"
#include "XmlItem.h"

#endif  // ORVIK_UTILITY_FILES_FILEUTILITY_H
