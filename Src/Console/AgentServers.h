// search_agent's way to several servers: a <ServerIP> that holds a list of
// servers or an address only the list-taking call understands
// ("127.0.0.1:9000,[::1]:9000", "::1") goes to orvik_query, with <Port> as
// the port of entries without one and <Timeout> as the deadline, so that the
// request fails over from one server to the next. A plain host name or IPv4
// address still goes to orvik_query_client as before.
#ifndef ORVIK_CONSOLE_AGENTSERVERS_H
#define ORVIK_CONSOLE_AGENTSERVERS_H

#include <cstdio>

#include "AgentSettings.h"
#include "UtilityTypes.h"

// True when sServerIP holds a comma, a bracket or a colon: a list, a port or
// an IPv6 address.
bool IsServerList(const tstring &sServerIP);

// Sends sRequest to the servers of settings.sServerIP with orvik_query and
// prints the reply with "%s" to out, or "(null)" after writing the failure
// (every server tried and why) to the day's .err file.
void SendToServerList(const CAgentSettings &settings, const tstring &sRequest, int nPageCount,
                      FILE *out);

#endif  // ORVIK_CONSOLE_AGENTSERVERS_H
