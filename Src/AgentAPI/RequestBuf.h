// Growable request buffer: appends 32-bit integers. Internal to the library.
#ifndef ORVIK_AGENTAPI_REQUESTBUF_H
#define ORVIK_AGENTAPI_REQUESTBUF_H

// Appends nVal (in network byte order when bNet is set, host order otherwise)
// at offset nBufSize of *pBuf and returns the new written size nBufSize + 4.
//
// Growth: when the capacity nBufMaxSize is below nBufSize + 10, the buffer is
// first resized with realloc to nBufSize + 1024 bytes (a fixed step, not a
// doubling) and nBufMaxSize updated. REQUIRES: *pBuf comes from
// malloc/calloc/realloc (or is null with capacity 0).
//
// Failure: if realloc fails (or the new capacity would overflow), nothing is
// written, *pBuf keeps the old buffer (still owned by the caller) and neither
// size changes; the result is then the unchanged nBufSize. A caller tells
// failure from success by the result not having grown by 4.
int WriteBuf(char **pBuf, int &nBufSize, int &nBufMaxSize, int nVal,
             bool bNet);

#endif  // ORVIK_AGENTAPI_REQUESTBUF_H
