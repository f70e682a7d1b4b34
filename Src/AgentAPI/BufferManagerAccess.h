// How the query call reaches the reply buffer manager. Internal.
#ifndef ORVIK_AGENTAPI_BUFFERMANAGERACCESS_H
#define ORVIK_AGENTAPI_BUFFERMANAGERACCESS_H

#include "BufferManager.h"

// g_pBufManager, created first if it is null. Creation happens exactly once
// even when several threads make their first call together. Null only when
// the manager cannot be allocated.
CBufferManager *AcquireBufManager();

#endif  // ORVIK_AGENTAPI_BUFFERMANAGERACCESS_H
