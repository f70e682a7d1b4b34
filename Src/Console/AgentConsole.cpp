#include "AgentConsole.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "AgentServers.h"
#include "ConsolePlatform.h"
#include "LineInput.h"
#include "OrvikAgentAPI.h"
#include "UtilityPlatform.h"

namespace {

struct CommandWord {
  const char *sWord;
  size_t nCompared;
};

const CommandWord kCommandWords[] = {
    {"QUIT", 4},    {"RESET", 5},     {"RELOAD", 6},       {"VER", 3},
    {"MERGE", 5},   {"Backup", 6},    {"Index", 5},        {"Restore", 7},
    {"del", 3},     {"where-del", 7}, {"where-update", 7}, {"blacklist", 7},
    {"expand", 5},
};

const char kCommandPrefix[] = "[CMD] ";

// The working directory, whatever its length; empty when it cannot be read.
tstring WorkingDirectory() {
  std::string sDir(1024, '\0');
  while (getcwd(&sDir[0], sDir.size()) == nullptr) {
    if (errno != ERANGE || sDir.size() > (1u << 20)) return tstring();
    sDir.resize(sDir.size() * 2);
  }
  sDir.resize(strlen(sDir.c_str()));
  return sDir;
}

}  // namespace

tstring BuildRequest(const tstring &sText, const tstring &sIndexNo) {
  if (sText.find("<index>") != tstring::npos) return sText;
  return "<index><no>" + sIndexNo + "</no><cmd>" + sText + "</cmd></index>";
}

bool IsCommandWord(const char *sArg) {
  if (sArg == nullptr) return false;
  for (const CommandWord &w : kCommandWords)
    if (strncasecmp(sArg, w.sWord, w.nCompared) == 0) return true;
  return false;
}

tstring BuildCommandText(int argc, const char *const *argv) {
  tstring sText;
  if (argc < 2) return sText;
  if (IsCommandWord(argv[1])) sText = kCommandPrefix;
  for (int i = 1; i < argc; ++i) {
    sText += argv[i];
    sText += ' ';
  }
  return sText;
}

void SendAndPrint(const CAgentSettings &settings, const tstring &sRequest,
                  int nPageCount, FILE *out) {
  if (IsServerList(settings.sServerIP)) {
    SendToServerList(settings, sRequest, nPageCount, out);
    return;
  }
  const char *sReply;
  if (settings.nTimeoutSec > 0) {
    sReply = orvik_query_client_ex(sRequest.c_str(), 0, nPageCount,
                                   settings.sServerIP.c_str(), settings.nPort,
                                   RequestTimeoutMs(settings));
  } else {
    sReply = orvik_query_client(sRequest.c_str(), 0, nPageCount,
                                settings.sServerIP.c_str(), settings.nPort);
  }
  fputs(sReply != nullptr ? sReply : "(null)", out);
  fflush(out);
  orvik_query_client_exit();
}

void RunInteractive(const CAgentSettings &settings, FILE *in, FILE *out) {
  CLineInput input(in);
  tstring sLine;
  for (;;) {
    fputs("Please query\n", out);
    fflush(out);
    if (!input.Read(sLine)) break;  // end of input ends the loop like q
    if (!sLine.empty() && (sLine[0] == 'q' || sLine[0] == 'Q')) break;
    SendAndPrint(settings, BuildRequest(sLine, settings.sIndexNo),
                 AGENT_PAGE_COUNT_INTERACTIVE, out);
  }
  orvik_query_client_exit();
}

void RunCommandLine(const CAgentSettings &settings, int argc,
                    const char *const *argv, FILE *out) {
  const tstring sText = BuildCommandText(argc, argv);
  SendAndPrint(settings, BuildRequest(sText, settings.sIndexNo),
               AGENT_PAGE_COUNT_COMMAND_LINE, out);
}

bool PrintInfoOption(int argc, const char *const *argv, FILE *out) {
  if (argc != 2) return false;
  if (strcmp(argv[1], "--version") == 0) {
    fputs("search_agent " ORVIK_AGENT_API_VERSION_TEXT "\n", out);
    return true;
  }
  if (strcmp(argv[1], "--help") != 0) return false;
  fputs(
      "Usage: search_agent              one request per input line (q or end of input stops)\n"
      "       search_agent WORDS...     one request made of the words, then exit\n"
      "       search_agent --help | --version\n"
      "Words that begin with a command word (VER, RELOAD, QUIT, MERGE, ...) are sent as a\n"
      "command. The server's address comes from SearchAgent.xml in the working directory:\n"
      "  <ServerIP>, <Port>, <IndexNo> (default 1), <Timeout> in seconds (optional).\n"
      "Problems are logged to <date>.log and <date>.err in the working directory.\n",
      out);
  return true;
}

int SearchAgentMain(int argc, const char *const *argv) {
  WriteBytesUnchanged(stdout);
  if (PrintInfoOption(argc, argv, stdout)) return 0;
  const tstring sPath =
      WorkingDirectory() + orvik_platform::kWorkDirSeparator + "SearchAgent.xml";
  CAgentSettings settings;
  LoadAgentSettings(sPath.c_str(), settings);  // failures are logged
  if (argc < 2)
    RunInteractive(settings, stdin, stdout);
  else
    RunCommandLine(settings, argc, argv, stdout);
  return 0;
}
