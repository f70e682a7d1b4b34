#include "LineInput.h"

#include <cstdlib>

#ifdef ORVIK_HAVE_LIBEDIT
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
// libedit's readline-compatible calls (BSD licence).
#include <editline/readline.h>

#include "CommandWords.h"
#include "HistoryFile.h"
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

namespace {

// The line handed over by libedit's callback interface (one reader at a time:
// the console has one terminal).
struct CPendingLine {
  bool bDone = false;
  char *pLine = nullptr;  // null with bDone: end of input
};
CPendingLine g_pending;

void OnLine(char *pLine) {
  g_pending.bDone = true;
  g_pending.pLine = pLine;
}

std::vector<tstring> g_vsMatches;

char *NextMatch(const char *, int nState) {
  static size_t nNext;
  if (nState == 0) nNext = 0;
  if (nNext >= g_vsMatches.size()) return nullptr;
  return strdup(g_vsMatches[nNext++].c_str());
}

// Tab: completions from CompleteCommandWord only (never file names).
char **CompleteAtCursor(const char *sWord, int nStart, int) {
  rl_attempted_completion_over = 1;
  g_vsMatches = CompleteCommandWord(tstring(rl_line_buffer, static_cast<size_t>(nStart)), sWord);
  if (g_vsMatches.empty()) return nullptr;
  return rl_completion_matches(sWord, NextMatch);
}

}  // namespace

CLineInput::CLineInput(FILE *in) : m_pIn(in) {
  m_bEditing = in == stdin && isatty(fileno(stdin)) == 1;
  if (!m_bEditing) return;
  // libedit reads and echoes the characters of the terminal's character set;
  // only LC_CTYPE is taken, so numbers and dates print as in the C locale.
  setlocale(LC_CTYPE, "");
  rl_catch_signals = 0;  // Ctrl-C reaches the console's own handler
  rl_readline_name = "search_agent";
  rl_attempted_completion_function = CompleteAtCursor;
  using_history();
  stifle_history(AGENT_HISTORY_LINES);
  const char *sHome = getenv("HOME");
  if (sHome != nullptr && sHome[0] != '\0') {
    m_sHistoryFile = std::string(sHome) + "/.search_agent_history";
    for (const tstring &s : LoadHistoryFile(m_sHistoryFile, AGENT_HISTORY_LINES))
      add_history(s.c_str());
  }
}

CLineInput::~CLineInput() {}

CLineInput::Result CLineInput::Read(tstring &sLine) {
  sLine.clear();
  m_bKeysTaken = false;
  if (!m_bEditing) return ReadPlainLine(m_pIn, sLine) ? Result::kLine : Result::kEnd;

  g_pending = CPendingLine();
  rl_callback_handler_install("", OnLine);
  Result result = Result::kEnd;
  while (!g_pending.bDone) {
    pollfd fds[2] = {{fileno(m_pIn), POLLIN, 0}, {m_nInterruptFd, POLLIN, 0}};
    const nfds_t nFds = m_nInterruptFd >= 0 ? 2 : 1;
    if (poll(fds, nFds, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait: end of input
    }
    if (nFds == 2 && fds[1].revents != 0) {
      result = Result::kInterrupted;
      break;
    }
    if (fds[0].revents & POLLIN) {
      m_bKeysTaken = true;
      rl_callback_read_char();
    } else if (fds[0].revents != 0) {
      break;  // the terminal hung up
    }
  }
  rl_callback_handler_remove();  // the terminal back to its own mode
  if (!g_pending.bDone) return result;
  if (g_pending.pLine == nullptr) return Result::kEnd;  // Ctrl-D
  sLine = g_pending.pLine;
  free(g_pending.pLine);
  g_pending = CPendingLine();
  if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
  if (!sLine.empty()) {
    const HIST_ENTRY *pLast = history_get(history_base + history_length - 1);
    if (pLast == nullptr || sLine != pLast->line) {
      add_history(sLine.c_str());
      if (!m_sHistoryFile.empty() &&
          !AppendHistoryFile(m_sHistoryFile, sLine, AGENT_HISTORY_LINES)) {
        const int nError = errno;
        fprintf(stderr, "search_agent: cannot write the history file %s: %s\n",
                m_sHistoryFile.c_str(), strerror(nError));
        m_sHistoryFile.clear();  // said once; the session goes on without it
      }
    }
  }
  return Result::kLine;
}

#else  // no line editing in this build

CLineInput::CLineInput(FILE *in) : m_pIn(in) {}

CLineInput::~CLineInput() {}

CLineInput::Result CLineInput::Read(tstring &sLine) {
  m_bKeysTaken = false;
  return ReadPlainLine(m_pIn, sLine) ? Result::kLine : Result::kEnd;
}

#endif
