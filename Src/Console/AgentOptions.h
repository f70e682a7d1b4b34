// search_agent's command line:
//
//   search_agent [-h HOSTS] [-p PORT] [-n INDEX] [-t SECONDS] [-f SETTINGS]
//                [--raw] [--] [WORDS...]
//   search_agent --help | --version
//
// Options come before the words; the first argument that is not an option,
// or the one after "--", starts the words, so words may begin with "-" after
// "--". A value is the next argument ("-p 9000"). Each option may be given
// once. "--help" and "--version" are answered only as the one argument;
// beside other arguments they are words like any other (the first word).
#ifndef ORVIK_CONSOLE_AGENTOPTIONS_H
#define ORVIK_CONSOLE_AGENTOPTIONS_H

#include <vector>

#include "UtilityTypes.h"

struct CAgentOptions {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  bool bHasHosts = false;  // -h: overrides ServerIP
  tstring sHosts;
  bool bHasPort = false;   // -p: overrides Port (0..65535)
  int nPort = 0;
  bool bHasIndexNo = false;  // -n: overrides IndexNo (not empty)
  tstring sIndexNo;
  bool bHasTimeout = false;  // -t: overrides Timeout; 0 is no time-out
  int nTimeoutSec = 0;
  tstring sSettingsPath;   // -f: the settings file; empty: SearchAgent.xml
                           // in the working directory
  bool bRaw = false;       // --raw: replies exactly as they came, always
  std::vector<tstring> vsWords;  // the request words; empty: interactive
};

// Parses argv[1 .. argc-1] into options. Returns true on success. On a bad
// command line (unknown option, missing or bad value, an option given twice)
// returns false and sets sError to one line without a line end that names
// the option, e.g. "-p needs a port from 0 to 65535, not \"x\"".
bool ParseAgentOptions(int argc, const char *const *argv, CAgentOptions &options,
                       tstring &sError);

// The text that --help prints.
const char *AgentUsageText();

#endif  // ORVIK_CONSOLE_AGENTOPTIONS_H
