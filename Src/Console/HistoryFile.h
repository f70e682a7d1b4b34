// The console's history file (~/.search_agent_history), in the format of
// libedit's history files, so that files it wrote load unchanged: the line
// "_HiStOrY_V2_", then one entry per line with backslash, blanks and control
// bytes written as "\ooo" (octal); other bytes are kept as they are.
//
// Each entry is appended as soon as it is entered, and the file is cut back to
// its newest lines when it grows past the limit, so a session that is killed
// loses nothing it was given.
#ifndef ORVIK_CONSOLE_HISTORYFILE_H
#define ORVIK_CONSOLE_HISTORYFILE_H

#include <cstddef>
#include <vector>

#include "UtilityTypes.h"

// One entry as a line of the file, without the line end.
tstring EncodeHistoryLine(const tstring &sEntry);

// The entry of one line of the file. Besides "\ooo" it reads the other forms
// libedit writes ("\\", "\^X", "\M-X", "\M^X"); a backslash that starts none
// of them is kept as it is.
tstring DecodeHistoryLine(const tstring &sLine);

// The entries of the file at sPath, oldest first, at most nMax (the newest).
// A missing or unreadable file gives none.
std::vector<tstring> LoadHistoryFile(const tstring &sPath, size_t nMax);

// Appends sEntry to the file at sPath (made with the header when missing),
// then, when it holds more than nMax entries, rewrites it with the newest
// nMax (through a new file renamed over it). Returns false when the file
// cannot be written; the caller goes on without it.
bool AppendHistoryFile(const tstring &sPath, const tstring &sEntry, size_t nMax);

#endif  // ORVIK_CONSOLE_HISTORYFILE_H
