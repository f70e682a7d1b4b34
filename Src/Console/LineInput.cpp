#include "LineInput.h"

#include <cstdlib>

#ifdef ORVIK_HAVE_LIBEDIT
#include <unistd.h>
// libedit's readline-compatible calls (BSD licence).
#include <editline/readline.h>
#endif

namespace {

// Reads one line byte by byte, as the console always has.
bool ReadPlainLine(FILE *in, tstring &sLine) {
  sLine.clear();
  int c;
  bool bAny = false;
  while ((c = fgetc(in)) != EOF) {
    bAny = true;
    if (c == '\n') break;
    sLine.push_back(static_cast<char>(c));
  }
  if (!bAny) return false;
  if (c == '\n' && !sLine.empty() && sLine.back() == '\r') sLine.pop_back();
  return true;
}

}  // namespace

#ifdef ORVIK_HAVE_LIBEDIT

CLineInput::CLineInput(FILE *in) : m_pIn(in) {
  m_bEditing = in == stdin && isatty(fileno(stdin)) == 1;
  if (!m_bEditing) return;
  using_history();
  stifle_history(AGENT_HISTORY_LINES);
  const char *sHome = getenv("HOME");
  if (sHome != nullptr && sHome[0] != '\0') {
    m_sHistoryFile = std::string(sHome) + "/.search_agent_history";
    read_history(m_sHistoryFile.c_str());  // missing or unreadable: start empty
  }
}

CLineInput::~CLineInput() {
  if (!m_bEditing || m_sHistoryFile.empty()) return;
  if (write_history(m_sHistoryFile.c_str()) == 0)
    history_truncate_file(m_sHistoryFile.c_str(), AGENT_HISTORY_LINES);
}

bool CLineInput::Read(tstring &sLine) {
  if (!m_bEditing) return ReadPlainLine(m_pIn, sLine);
  char *pLine = readline("");
  if (pLine == nullptr) return false;  // end of input (Ctrl-D)
  sLine = pLine;
  free(pLine);
  if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
  if (!sLine.empty()) {
    const HIST_ENTRY *pLast = history_get(history_base + history_length - 1);
    if (pLast == nullptr || sLine != pLast->line) add_history(sLine.c_str());
  }
  return true;
}

#else  // no line editing in this build

CLineInput::CLineInput(FILE *in) : m_pIn(in) {}

CLineInput::~CLineInput() {}

bool CLineInput::Read(tstring &sLine) { return ReadPlainLine(m_pIn, sLine); }

#endif
