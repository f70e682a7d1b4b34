// Driver of search_agent: turns input lines or the command line into request
// texts, sends them with orvik_query_cancellable and prints the replies.
//
// Output. A reply goes to standard output: as it came (up to its first NUL,
// as "%s" prints it) when standard output is not a terminal or --raw is
// given; at a terminal a search's result list is shown for people
// (ReplyView.h) and anything else as it came. A failed request prints nothing
// on standard output and one line on standard error, "search_agent: " and
// the library's reason; the reason also goes to the day's .err file.
//
// Requests and lines are held in std::string: a line or an argument list of
// any length is sent whole, never cut.
#ifndef ORVIK_CONSOLE_AGENTCONSOLE_H
#define ORVIK_CONSOLE_AGENTCONSOLE_H

#include <cstdio>

#include "AgentTarget.h"
#include "CommandWords.h"
#include "UtilityTypes.h"

// Page counts the console asks for.
#define AGENT_PAGE_COUNT_INTERACTIVE 30
#define AGENT_PAGE_COUNT_COMMAND_LINE 300

// Envelope rule: sText unchanged when it contains "<index>" (exact search),
// otherwise "<index><no>INDEX</no><cmd>TEXT</cmd></index>".
tstring BuildRequest(const tstring &sText, const tstring &sIndexNo);

// Command text of a command-line request from argv[1 .. argc-1]: "[CMD] "
// when argv[1] is a command word, then every argument followed by one blank.
// REQUIRES: argc >= 2.
tstring BuildCommandText(int argc, const char *const *argv);

// Where and how replies are printed.
struct CReplyOutput {
  FILE *out = stdout;
  FILE *err = stderr;
  bool bForPeople = false;  // result lists shown for people (a terminal)
  int nCancelFd = -1;       // Ctrl-C's descriptor, or -1
};

// Sends one request and prints its reply or its failure (see above). Returns
// ORVIK_OK or the failure's ORVIK_E_* code (ORVIK_E_CANCELLED after Ctrl-C,
// printed as "search_agent: query cancelled").
int SendAndPrint(const CAgentTarget &target, const tstring &sRequest, int nPageCount,
                 const CReplyOutput &output);

// Interactive loop: "Please query\n", one line from in, a request per line
// (page count 30) until a line beginning with q or Q or the end of input.
// At a terminal (with libedit), lines are edited, kept in a history (see
// LineInput.h) and Ctrl-C is caught: during a request it cancels the
// request; at the prompt it drops the line, and a second Ctrl-C with no key
// between ends the loop.
void RunInteractive(const CAgentTarget &target, FILE *in, const CReplyOutput &output);

// The whole program: options, settings (SearchAgent.xml in the working
// directory, or -f), then the interactive loop (no words) or one request of
// the words. Returns the exit status: 0; 1 when the command-line request
// failed or the settings cannot be used; 2 for a bad command line.
int SearchAgentMain(int argc, const char *const *argv);

#endif  // ORVIK_CONSOLE_AGENTCONSOLE_H
