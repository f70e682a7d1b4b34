// The request frame; see RequestFrame.h.
#include "RequestFrame.h"

#include <string.h>

#include "Coding.h"
#include "OrvikAgentAPI.h"

bool MakeRequestFrame(int nStart, int nPageCount, const char *sText, std::string *pFrame) {
  const size_t nText = strlen(sText);
  if (nText > kMaxRequestText) return false;
  // Query2Buf writes the text's NUL too, and wants 100 bytes beyond the text.
  std::string frame(nText + 104, '\0');
  int nBody = 0;
  Query2Buf(nStart, nPageCount, sText, &nBody, &frame[4]);
  EncodeFixed32BE(&frame[0], static_cast<uint32_t>(nBody));
  frame.resize(static_cast<size_t>(nBody) + 4);
  pFrame->swap(frame);
  return true;
}
