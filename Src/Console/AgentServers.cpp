/*
 * Sends a request to the servers listed in the settings through orvik_query. It prints the reply,
 * or prints "(null)" after logging the library's reason.
 */
#include "AgentServers.h"

#include "Files/Log.h"
#include "OrvikAgentAPI.h"

bool IsServerList(const tstring &sServerIP) {
  // For example, "host" gives false, while "::1" and "a,b" give true.
  return sServerIP.find_first_of(",[]:") != tstring::npos;
}

void SendToServerList(const CAgentSettings &settings, const tstring &sRequest, int nPageCount,
                      FILE *out) {
  char *pReply = nullptr;
  size_t nReply = 0;
  const int rc = orvik_query(settings.sServerIP.c_str(), settings.nPort, sRequest.c_str(), 0,
                             nPageCount, RequestTimeoutMs(settings), &pReply, &nReply);
  if (rc == ORVIK_OK) {
    fputs(pReply, out);
  } else {
    WriteError(orvik_last_error());
    fputs("(null)", out);
  }
  fflush(out);
  orvik_free(pReply);
}
