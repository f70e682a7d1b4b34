// Where the interactive loop's lines come from. At a terminal, with a build
// that has libedit, lines are read with line editing and a history kept in
// ~/.search_agent_history; anything else (pipes, files, scripts, or no
// libedit) is read byte for byte as it comes, with no prompt and no echo of
// its own.
#ifndef ORVIK_CONSOLE_LINEINPUT_H
#define ORVIK_CONSOLE_LINEINPUT_H

#include <cstdio>
#include <string>

#include "UtilityTypes.h"

// Most lines the history keeps, in memory and in its file.
#define AGENT_HISTORY_LINES 1000

class CLineInput {
 public:
  // Edits lines only when in is standard input and standard input is a
  // terminal (and the build has libedit). Loads the history then; a history
  // file that cannot be read is ignored.
  explicit CLineInput(FILE *in);
  // Saves the history (at most AGENT_HISTORY_LINES lines); a file that cannot
  // be written is ignored.
  ~CLineInput();
  CLineInput(const CLineInput &) = delete;
  CLineInput &operator=(const CLineInput &) = delete;

  // Reads one line without its line end ("\n" or "\r\n"). False at the end
  // of input when nothing was read.
  bool Read(tstring &sLine);

  // Whether lines are edited (a terminal and libedit).
  bool Editing() const { return m_bEditing; }

 private:
  FILE *m_pIn;
  bool m_bEditing = false;
  std::string m_sHistoryFile;  // empty: no history file
};

#endif  // ORVIK_CONSOLE_LINEINPUT_H
