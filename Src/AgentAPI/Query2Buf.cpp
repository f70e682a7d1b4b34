// Request body layout: start, page count and text length as 32-bit integers
// in network byte order, then the text.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "OrvikAgentAPI.h"
#include "RequestBuf.h"
#include "Coding.h"

int WriteBuf(char **pBuf, int &nBufSize, int &nBufMaxSize, int nVal,
             bool bNet) {
  if (nBufMaxSize < nBufSize + 10) {
    if (nBufSize > INT_MAX - 1024) return nBufSize;
    int nNewMax = nBufSize + 1024;
    char *pGrown = static_cast<char *>(realloc(*pBuf, static_cast<size_t>(nNewMax)));
    if (pGrown == nullptr) return nBufSize;  // the old buffer stays valid
    *pBuf = pGrown;
    nBufMaxSize = nNewMax;
  }
  if (bNet)
    EncodeFixed32BE(*pBuf + nBufSize, static_cast<uint32_t>(nVal));
  else
    memcpy(*pBuf + nBufSize, &nVal, sizeof nVal);
  nBufSize += 4;
  return nBufSize;
}

char *Query2Buf(int start, int maxPageCount, const char *pQueryLine,
                int *nSize, char *m_pBuf) {
  const int nQueryLen = static_cast<int>(strlen(pQueryLine));
  int m_nBufSize = 0;
  // The capacity the caller provides; WriteBuf never needs to grow it here.
  int m_nBufMaxSize = nQueryLen + 100;
  WriteBuf(&m_pBuf, m_nBufSize, m_nBufMaxSize, start, true);
  WriteBuf(&m_pBuf, m_nBufSize, m_nBufMaxSize, maxPageCount, true);
  WriteBuf(&m_pBuf, m_nBufSize, m_nBufMaxSize, nQueryLen, true);
  // The text with its NUL; the NUL lies outside the body.
  memcpy(m_pBuf + m_nBufSize, pQueryLine, static_cast<size_t>(nQueryLen) + 1);
  m_nBufSize += nQueryLen;
  *nSize = m_nBufSize;
  return m_pBuf;
}
