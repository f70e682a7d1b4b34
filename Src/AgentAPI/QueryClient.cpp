// The library's original query calls: replies owned by the reply buffer
// manager, failures reported as null, one error-log line each, and the
// "Error %d: %s" line on standard output for socket, resolution and
// connection failures.
#include <stdio.h>

#include <new>
#include <string>

#include "BufferManagerAccess.h"
#include "Files/Log.h"
#include "OrvikAgentAPI.h"
#include "Request.h"
#include "ReplyMemory.h"

namespace {

// The words printed for the failures the console's users have always seen
// on standard output; null for failures reported only in the error log.
const char *PrintedMessage(const QueryFailure &failure) {
  switch (failure.nCode) {
    case ORVIK_E_SOCKET:
      return "no more socket resources";
    case ORVIK_E_RESOLVE:
      return "cannot resolve hostname";
    case ORVIK_E_CONNECT:
      return "cannot connect to server";
    default:
      return nullptr;
  }
}

void ReportFailure(const QueryFailure &failure, const std::string &sWords) {
  if (const char *sPrinted = PrintedMessage(failure))
    printf("Error %d: %s\n", failure.nSystemCode, sPrinted);
  WriteError(sWords);
}

// Hands the reply to the process's reply buffer manager. False (the reply
// then freed) when memory runs out.
bool StoreReply(char *pReply) {
  CBufferManager *pManager = AcquireBufManager();
  if (pManager == nullptr) return false;
  try {
    pManager->AddBuffer(pReply);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace

const char *orvik_query_client_ex(const char *query_line, int nStart, int nPageCount,
                                  const char *sHostInput, int iPortInput, int nTimeoutMs) {
  if (sHostInput == nullptr || iPortInput < 0) {
    WriteError("Host IP or Port ID is invalid!");
    return nullptr;
  }
  if (query_line == nullptr) {
    WriteError("Query text is null!");
    return nullptr;
  }
  // One IPv4 server, the host taken whole, one deadline for everything.
  RequestParams params;
  params.sHosts = sHostInput;
  params.nPort = iPortInput;
  params.sText = query_line;
  params.nStart = nStart;
  params.nPageCount = nPageCount;
  params.nTimeoutMs = nTimeoutMs < 0 ? 0 : nTimeoutMs;
  params.bOriginal = true;
  char *pReply = nullptr;
  size_t nReply = 0;
  const std::string sName = std::string(sHostInput) + ":" + std::to_string(iPortInput & 0xFFFF);
  try {
    CRequest request;
    if (request.Begin(params) != ORVIK_OK || RunRequest(request, INVALID_SOCKET) != ORVIK_OK) {
      QueryFailure failure = request.LastFailure();
      if (failure.nCode == 0) failure.nCode = request.Status();
      ReportFailure(failure, request.Error());
      return nullptr;
    }
    request.TakeReply(&pReply, &nReply);
  } catch (const std::bad_alloc &) {
    WriteError("query to " + sName + " failed at memory: out of memory");
    return nullptr;
  }
  if (!StoreReply(pReply)) {
    FreeReplyMemory(pReply);
    WriteError("query to " + sName + " failed at store: no memory to keep the reply");
    return nullptr;
  }
  return pReply;
}

const char *orvik_query_client(const char *query_line, int nStart, int nPageCount,
                               const char *sHostInput, int iPortInput) {
  return orvik_query_client_ex(query_line, nStart, nPageCount, sHostInput, iPortInput, 0);
}
