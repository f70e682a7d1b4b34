/*
 * Packs integers 0 to 0x3FFFFFFF into one to four bytes with a two-bit length tag, and reads them
 * back.
 */
#include "IntCodec.h"

#include <cstdint>

int int_compress(int iVal, unsigned char *sVal) {
  if (iVal < 0 || iVal > 0x3FFFFFFF) return 0;
  const std::uint32_t v = static_cast<std::uint32_t>(iVal);
  const int nLen = v <= 0x3F ? 1 : v <= 0x3FFF ? 2 : v <= 0x3FFFFF ? 3 : 4;
  for (int i = nLen - 1, shift = 0; i >= 0; --i, shift += 8) {
    sVal[i] = static_cast<unsigned char>(v >> shift);
  }
  // The length tag nLen - 1 goes into the top two bits, e.g. 300 encodes as 0x41 0x2C.
  sVal[0] = static_cast<unsigned char>(sVal[0] | ((nLen - 1) << 6));
  return nLen;
}

int int_uncompress(unsigned char *sVal, int *p_iVal) {
  const int nLen = (sVal[0] >> 6) + 1;
  std::uint32_t v = sVal[0] & 0x3Fu;
  for (int i = 1; i < nLen; ++i) v = (v << 8) | sVal[i];
  *p_iVal = static_cast<int>(v);
  return nLen;
}
