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
#include "QueryCore.h"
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

void ReportFailure(const char *sHost, int iPort, const QueryFailure &failure) {
  if (const char *sPrinted = PrintedMessage(failure))
    printf("Error %d: %s\n", failure.nSystemCode, sPrinted);
  WriteError(DescribeFailure(sHost, iPort, failure));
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
  const QueryRequest request = {query_line, nStart,     nPageCount,
                                sHostInput, iPortInput, nTimeoutMs};
  char *pReply = nullptr;
  size_t nReply = 0;
  QueryFailure failure;
  if (RunQuery(request, &pReply, &nReply, &failure) != ORVIK_OK) {
    ReportFailure(sHostInput, iPortInput, failure);
    return nullptr;
  }
  if (!StoreReply(pReply)) {
    FreeReplyMemory(pReply);
    failure.nCode = ORVIK_E_NOMEM;
    failure.sStep = "store";
    failure.sReason = "no memory to keep the reply";
    ReportFailure(sHostInput, iPortInput, failure);
    return nullptr;
  }
  return pReply;
}

const char *orvik_query_client(const char *query_line, int nStart, int nPageCount,
                               const char *sHostInput, int iPortInput) {
  return orvik_query_client_ex(query_line, nStart, nPageCount, sHostInput, iPortInput, 0);
}
