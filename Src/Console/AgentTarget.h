// Where search_agent's requests go and how long each may take: the settings
// file's values with the command-line options over them, checked once before
// anything is sent.
#ifndef ORVIK_CONSOLE_AGENTTARGET_H
#define ORVIK_CONSOLE_AGENTTARGET_H

#include "AgentOptions.h"
#include "AgentSettings.h"
#include "UtilityTypes.h"

// Deadline of each request to a list of servers when neither -t nor Timeout
// gives one. By the list call's rule an attempt with entries left after it
// takes at most half of what is left, so a frozen entry costs at most 15 s
// before the next one is tried, and no request waits longer than 30 s.
#define AGENT_LIST_TIMEOUT_SEC 30

struct CAgentTarget {
  tstring sHosts;       // one server or a list (never empty)
  int nPort = 0;        // 0..65535, for entries without a port of their own
  tstring sIndexNo;     // never empty
  int nTimeoutMs = 0;   // deadline of each request; 0: none
  bool bTls = false;    // TLS to every server
  tstring sTlsCaFile, sTlsCertFile, sTlsKeyFile;  // "" when not given
};

// True when sHosts holds a comma, a bracket or a colon: a list, a port or an
// IPv6 address.
bool IsServerList(const tstring &sHosts);

// Builds the target from the settings loaded from sSettingsPath (bSettingsRead:
// whether that file could be read) and the options, which win. Returns false
// and sets sError to one line without a line end that names the setting when
// the settings cannot be used: no server named (no -h, and ServerIP missing,
// empty, too long, or no file), or a Port, IndexNo or Timeout that the file
// gave too long (or a Port outside 0..65535) without the option that
// replaces it, or port 0 for one server named without a port (a list's
// entries may carry their own), a TLS value other than 0 or 1, or a TLS file
// name that the file gave too long. IndexNo defaults to "1". The deadline is -t, else Timeout,
// else AGENT_LIST_TIMEOUT_SEC for a list, else none.
bool ResolveAgentTarget(const CAgentSettings &settings, bool bSettingsRead,
                        const tstring &sSettingsPath, const CAgentOptions &options,
                        CAgentTarget &target, tstring &sError);

#endif  // ORVIK_CONSOLE_AGENTTARGET_H
