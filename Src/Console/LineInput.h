// Where the interactive loop's lines come from. At a terminal, with a build
// that has libedit, lines are read with line editing in the character set of
// the environment's locale (LC_CTYPE: UTF-8, GB2312, ...), Tab completes the
// command prefix and words, and every line is appended at once to the
// history in ~/.search_agent_history (see HistoryFile.h; a file that cannot
// be written is named once on standard error). Anything else
// (pipes, files, scripts, or no libedit) is read byte for byte as it comes,
// with no prompt and no echo of its own.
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
  // terminal (and the build has libedit); then sets LC_CTYPE from the
  // environment and loads the history.
  explicit CLineInput(FILE *in);
  ~CLineInput();
  CLineInput(const CLineInput &) = delete;
  CLineInput &operator=(const CLineInput &) = delete;

  enum class Result {
    kLine,         // sLine holds a line, without its line end ("\n" or "\r\n")
    kEnd,          // end of input (Ctrl-D at an empty line), nothing read
    kInterrupted,  // the interrupt descriptor became readable while a line
                   // was edited: the line is dropped; the caller takes the
                   // interrupt from the descriptor
  };
  Result Read(tstring &sLine);

  // Whether lines are edited (a terminal and libedit).
  bool Editing() const { return m_bEditing; }

  // nFd: -1, or a descriptor that becomes readable on Ctrl-C
  // (ConsolePlatform.h); it ends a line being edited (kInterrupted).
  void WatchInterrupts(int nFd) { m_nInterruptFd = nFd; }

  // Whether the last Read took any key before it ended (after kInterrupted:
  // whether the dropped line had been typed into).
  bool KeysTaken() const { return m_bKeysTaken; }

 private:
  FILE *m_pIn;
  int m_nInterruptFd = -1;
  bool m_bEditing = false;
  bool m_bKeysTaken = false;
  std::string m_sHistoryFile;  // empty: no history file
};

#endif  // ORVIK_CONSOLE_LINEINPUT_H
