// Paths and directories: taking path names apart and putting them together,
// listing every file below a folder, emptying a folder of its plain files,
// and a file's size.
//
// Paths are NUL-terminated byte strings; no character set is assumed. When a
// name is taken apart, both "/" and "\\" count as separators, and "the last
// separator" is whichever of the two stands later. Whenever a separator is
// inserted, it is "/".
//
// Length: paths of any length are accepted; full paths are built in strings,
// so no working buffer bounds them. A path the operating system refuses (too
// long, say) is treated like one whose status cannot be read.
//
// Ownership: the char* forms write into the caller's buffer, which must hold
// the longest result the inputs can produce (stated per function); results
// returned by value belong to the caller.
//
// Nothing here logs or keeps state; every function is thread-safe, except
// that GetRelevatePath reads the process-wide working directory.
#ifndef ORVIK_UTILITY_FILES_PATHS_H
#define ORVIK_UTILITY_FILES_PATHS_H

#include <cstdint>
#include <string>
#include <vector>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Room GetRelevatePath needs in sPath for the working directory, NUL
// included.
#define RELEVATE_PATH_CWD_MAX 1000

// The directory part of sFilename up to and including its last separator:
// "/data/a.txt" gives "/data/", "/a" gives "/". A name without a separator,
// an empty name and a null pointer give "".
UTILITY_API std::string getFilePath(const char *sFilename);

// Writes into sFile the name after the last separator (the whole text when
// there is none), cut at its first ".": "/data/a.b.txt" gives "a",
// "/data/.profile" gives "". Returns sFile. A null sFilename gives "".
// REQUIRES: sFile has room for strlen(sFilename) + 1 bytes.
UTILITY_API char *GetFilename(const char *sFilename, char *sFile);

// Splits sFullname into folder (no closing separator; "." when the name has
// no separator), base name and extension (the text after the last "." of the
// file name, without the dot; "" when the file name has none):
// "/data/a.b.txt" gives "/data", "a.b", "txt". A dot in a folder name is not
// an extension: "/data.d/README" gives "/data.d", "README", "". A null name
// gives ".", "", "".
UTILITY_API void GetPathFile(const char *sFullname, tstring &sPath,
                             tstring &sFilename, tstring &sExtName);

// With a separator in sFilename: sPath = the text before the last separator
// followed by "/" (also when the separator was "\\"), sFile = the text after
// it. Without one: sPath = the working directory (no closing "/"), or "" when
// it cannot be read or does not fit RELEVATE_PATH_CWD_MAX bytes, and
// sFile = the whole text. Returns sFile. A null sFilename counts as "".
// REQUIRES: sPath has room for strlen(sFilename) + 1 bytes and at least
// RELEVATE_PATH_CWD_MAX; sFile for strlen(sFilename) + 1.
UTILITY_API char *GetRelevatePath(const char *sFilename, char *sPath, char *sFile);

// sFilename = sPath + "/" + sFile, always (an empty sPath gives "/" + sFile;
// an sPath ending in "/" gives a doubled "/"). Returns sFilename. Null
// arguments count as "".
// REQUIRES: sFilename has room for strlen(sPath) + strlen(sFile) + 2 bytes.
UTILITY_API char *GetAbsolutePath(const char *sPath, const char *sFile, char *sFilename);

// sFullname = sPath + "/" + sFilename when sPath is neither null nor empty,
// else sFilename alone (a null sFilename counts as "").
// REQUIRES: sFullname has room for strlen(sPath) + strlen(sFilename) + 2.
UTILITY_API void GetFullFileName(char *sFullname, const char *sPath, const char *sFilename);

// Appends to vsFileName, depth first and in listing order, the full path
// (sFolderName + "/" + names) of every entry below sFolderName that is not a
// folder and whose full path ends with sFilter (bytes compared exactly; an
// empty or null filter keeps every file). The list is never cleared.
// "." and ".." are skipped; symbolic links are followed, but a link leading
// to a folder that is being scanned (itself or one holding it) is not entered
// again, so loops of links end. Entries whose status cannot be read and
// subfolders that cannot be opened are skipped silently.
// Returns false (list untouched) when sFolderName is null or cannot be
// opened as a folder; true otherwise.
UTILITY_API bool gfn_vScanFiles(const char *sFolderName, std::vector<tstring> &vsFileName,
                                const char *sFilter);

// Removes the plain files (and links to files) directly inside lpszDir;
// subfolders, links to folders and dangling links are left. Failed removals
// are ignored. Entries are examined and removed relative to the open folder,
// so a file is removed even when its full path is longer than the system
// allows a path to be. False for a null or empty name, a name whose status cannot be
// read, or one that cannot be opened as a folder; true otherwise.
UTILITY_API bool gfn_bCleanDirectory(const char *lpszDir);

// Size in bytes of the file (following symbolic links), or -1 when its
// status cannot be read. The result is 64-bit on every system (a long on
// 64-bit Linux, where int64_t is long).
UTILITY_API int64_t get_file_size(const char *filename);

#endif  // ORVIK_UTILITY_FILES_PATHS_H
