// Small file helpers: whole-file text output, the length-prefixed string
// record of binary files, documents in a folder tree derived from their
// identifier, an English-text test for a file, and a line count.
//
// Texts are byte strings; no character set is converted. The text writers
// write a tstring up to its first NUL byte.
//
// Saved string record, at the stream's current position:
//   offset 0, 4 bytes: N, the text's byte count, unsigned 32-bit little-endian
//   offset 4, N bytes: the text's bytes (NUL bytes included), no terminator
// Records follow each other with no padding; other data may lie between.
//
// Document tree: the document sId under folder sPath lives at
// sPath + "/" + g1 + "/" + ... + "/" + last, then ".txt" or ".html", where
// sId is cut from its start into groups of three bytes: (L - 1) / 3 full
// groups (L = its length) become folder levels, the rest (one to three
// bytes) is the base name. "1234567" gives sPath/123/456/7; "12" gives
// sPath/12. sPath is used as passed. Paths of any length are built in
// strings; one the system refuses is a file that cannot be read.
//
// Ownership: results are written into the caller's strings and streams; the
// text GetFileContentById returns belongs to sContent. The streams passed in
// stay open and belong to the caller.
// Thread safety: no state of their own; a stream must not be used by another
// thread during a call.
#ifndef ORVIK_UTILITY_FILES_FILEHELPERS_H
#define ORVIK_UTILITY_FILES_FILEHELPERS_H

#include <cstddef>
#include <cstdio>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Appends sFileText (up to its first NUL) to lpszFilename, creating the file
// when missing. True when the text was written and the file closed cleanly;
// false for a null or empty name, a file that cannot be opened, and a
// failed write or close (disk full). No separator or line end is added.
UTILITY_API bool gfn_bAddFile(const char *lpszFilename, const tstring &sFileText);

// Like gfn_bAddFile, but the file is created or emptied first, so it then
// holds exactly the text (up to its first NUL).
UTILITY_API bool gfn_bWriteFile(const char *lpszFilename, const tstring &sFileText);

// Writes str as one saved string record at fp's position. A string of 4 GiB
// or more, whose count does not fit the 32-bit field, is refused: nothing is
// written. A null fp writes nothing. Write failures are not reported.
UTILITY_API void tstring_save(tstring &str, FILE *fp);

// Reads one saved string record at fp's position into str; the loaded text
// ends at its first NUL byte, although the stream moves past all N bytes.
// The text is read in steps as it arrives, so memory follows the bytes the
// stream really holds, never the count alone. A record the stream cannot
// hold (fewer than 4 count bytes, or fewer than N text bytes before the
// stream ends or fails) is refused: str is empty and the stream is left
// where reading stopped (at its end). A null fp gives an empty str.
UTILITY_API void tstring_load(tstring &str, FILE *fp);

// Reads document sId under folder sPath (see the tree above): the whole of
// its ".txt" file, or when that gives no bytes (missing or empty), its
// ".html" file. Returns sContent's text, or null when neither gave a byte:
// then sContent is empty and "Read file by ID fail!" and the ".html" name
// are written as two lines to the day's .err file (the reader logs each file
// it cannot open to the day's .log file). An empty or null sId, or a null
// sPath, gives null at once: no file is tried and nothing is logged.
// The identifier may come from outside, so it must name a file below sPath:
// one that begins with "/", "\\" or a drive ("C:"), or whose path below
// sPath (groups and separators included) has a ".." component, gives null
// with no file tried and one line, "Read file by ID refused: the identifier
// leads out of the base folder", in the day's .err file.
UTILITY_API const char *GetFileContentById(const char *sId, const char *sPath,
                                           tstring &sContent);

// Whether the file holds English text (IsEnglishText of its whole content,
// Chinese/CharClass.h). False for a missing, unreadable or empty file.
UTILITY_API bool IsEnglishTextFile(const char *sFilename);

// Number of lines of fp, read from its start in pieces of at most 999 bytes:
// a last line without a line feed counts, and a line longer than 999 bytes
// (line feed included) counts once per 999 bytes or part. Counting stops at
// the end of the stream or at a read error. The stream is put back at its
// start. A null fp gives 0.
UTILITY_API size_t GetFileLinesCount(FILE *fp);

#endif  // ORVIK_UTILITY_FILES_FILEHELPERS_H
