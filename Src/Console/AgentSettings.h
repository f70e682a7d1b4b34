// Settings of search_agent, read from SearchAgent.xml.
//
// The file is read whole and four elements are looked up by name with
// GetXMLItemValue (first occurrence, letter case counts, values byte for
// byte): ServerIP, Port, IndexNo and Language (read, then ignored). An
// optional Timeout element gives a time-out in seconds for each request.
// Optional TLS settings: TLS (1: speak TLS to every server, 0 or missing:
// plain), TLSCAFile (PEM file of the CAs to trust instead of the system's),
// TLSCertFile and TLSKeyFile (a client certificate and its key).
#ifndef ORVIK_CONSOLE_AGENTSETTINGS_H
#define ORVIK_CONSOLE_AGENTSETTINGS_H

#include <vector>

#include "UtilityTypes.h"

// Longest value the loader takes from the file, in bytes. A longer value is
// refused (logged and named in vsOverlong; the setting keeps its default),
// never cut silently.
#define AGENT_SETTING_VALUE_MAX 1023

struct CAgentSettings {
  tstring sServerIP;   // host text, or a list of servers (see AgentServers.h);
                       // empty when missing
  int nPort = 0;       // decimal, parsed like strtol base 10; 0 when missing
  tstring sIndexNo;    // "1" when missing or empty in a file that was read
  int nTimeoutSec = 0; // Timeout element; 0 (none) when missing or not > 0
  tstring sTls;        // TLS element as written ("" when missing)
  tstring sTlsCaFile, sTlsCertFile, sTlsKeyFile;
  std::vector<tstring> vsOverlong;  // elements whose value was refused as
                                    // too long, in the order looked up
};

// Loads the settings from sPath into settings. Returns false when the file
// cannot be read or is empty: then "Error read <path>\n" goes to the day's
// .err file and settings keep their start values (empty host, port 0, empty
// index number). A missing element is not an error. A value longer than
// AGENT_SETTING_VALUE_MAX bytes is logged to the .err file, named in
// settings.vsOverlong and otherwise ignored (the load still returns true). A Port outside the 32-bit range becomes -1, which
// the query call refuses as an invalid port.
bool LoadAgentSettings(const char *sPath, CAgentSettings &settings);

// Decimal text (Port, Timeout) to a number the way strtol does with base 10 (white space, sign,
// digits up to the first other character; no digits gives 0). Values outside
// the 32-bit signed range give -1.
int ParseDecimalInt(const char *sText);

#endif  // ORVIK_CONSOLE_AGENTSETTINGS_H
