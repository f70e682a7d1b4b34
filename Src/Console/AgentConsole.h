// Driver of search_agent: turns input lines or the command line into request
// texts, sends them with orvik_query_client and prints the replies.
//
// Requests and lines are held in std::string: a line or an argument list of
// any length is sent whole, never cut.
#ifndef ORVIK_CONSOLE_AGENTCONSOLE_H
#define ORVIK_CONSOLE_AGENTCONSOLE_H

#include <cstdio>

#include "AgentSettings.h"
#include "UtilityTypes.h"

// Page counts the console asks for.
#define AGENT_PAGE_COUNT_INTERACTIVE 30
#define AGENT_PAGE_COUNT_COMMAND_LINE 300

// Envelope rule: sText unchanged when it contains "<index>" (exact search),
// otherwise "<index><no>INDEX</no><cmd>TEXT</cmd></index>".
tstring BuildRequest(const tstring &sText, const tstring &sIndexNo);

// True when sArg begins (ASCII case ignored) with the leading characters of
// one of the command words: QUIT(4) RESET(5) RELOAD(6) VER(3) MERGE(5)
// Backup(6) Index(5) Restore(7) del(3) where-del(7) where-update(7)
// blacklist(7) expand(5).
bool IsCommandWord(const char *sArg);

// Command text of a command-line request from argv[1 .. argc-1]: "[CMD] "
// when argv[1] is a command word, then every argument followed by one blank.
// REQUIRES: argc >= 2.
tstring BuildCommandText(int argc, const char *const *argv);

// Sends one request and prints the reply with "%s" ("(null)" for a failed
// request) to out, then frees it with orvik_query_client_exit. With a
// time-out in the settings, orvik_query_client_ex is used.
void SendAndPrint(const CAgentSettings &settings, const tstring &sRequest,
                  int nPageCount, FILE *out);

// Interactive loop: "Please query\n", one line from in, a request per line
// (page count 30) until a line beginning with q or Q or the end of input.
// At a terminal, lines are edited and kept in a history (see LineInput.h).
void RunInteractive(const CAgentSettings &settings, FILE *in, FILE *out);

// One command-line request (page count 300). REQUIRES: argc >= 2.
void RunCommandLine(const CAgentSettings &settings, int argc,
                    const char *const *argv, FILE *out);

// "--help" or "--version" as the only argument: prints the usage text or
// "search_agent VERSION" to out and returns true; the caller then exits 0
// without sending anything. Any other command line returns false.
bool PrintInfoOption(int argc, const char *const *argv, FILE *out);

// The whole program: loads SearchAgent.xml from the working directory and
// runs the interactive loop (no arguments) or the command-line request.
// Returns the exit status, 0.
int SearchAgentMain(int argc, const char *const *argv);

#endif  // ORVIK_CONSOLE_AGENTCONSOLE_H
