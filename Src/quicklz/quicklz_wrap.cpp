// One-shot compression wrappers over the QuickLZ calls.
#include "quicklz_wrap.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "quicklz.h"

char *quicklz_compress(const char *src, size_t &nLenDst) {
  nLenDst = 0;
  // The state is zeroed by calloc and freed before any return.
  qlz_state_compress *state = static_cast<qlz_state_compress *>(
      calloc(1, sizeof(qlz_state_compress)));
  if (state == nullptr) return nullptr;
  const size_t n = strlen(src);
  char *out = new (std::nothrow) char[n + QLZ_WORST_CASE_OVERHEAD];
  if (out == nullptr) {
    free(state);
    return nullptr;
  }
  const size_t size = qlz_compress(src, out, n, state);
  free(state);
  // A 0 result means failure only for non-empty text; for the empty text it is kept, and the array
  // holds just the NUL.
  if (size == 0 && n != 0) {  // too long for one block
    delete[] out;
    return nullptr;
  }
  nLenDst = size;
  out[size] = '\0';
  return out;
}

char *quicklz_decompress(const char *src, char *dst, int &nLenDst) {
  nLenDst = 0;
  // Clearing dst first makes every early return leave the empty text.
  dst[0] = '\0';
  // The count is an int: a block announcing more is refused, not decoded.
  if (qlz_size_decompressed(src) >= static_cast<size_t>(INT_MAX)) return dst;
  qlz_state_decompress *state = static_cast<qlz_state_decompress *>(
      calloc(1, sizeof(qlz_state_decompress)));
  if (state != nullptr) {
    // The count fits an int because the announced size was checked to be below INT_MAX.
    nLenDst = static_cast<int>(qlz_decompress(src, dst, state));
    free(state);
  }
  dst[nLenDst] = '\0';
  return dst;
}

char *quicklz_decompress_ex(const char *src, int &nLenDst) {
  nLenDst = 0;
  const size_t n = qlz_size_decompressed(src);
  if (n >= static_cast<size_t>(INT_MAX)) return nullptr;
  // One byte more holds the NUL; n is below INT_MAX, so n + 1 cannot wrap.
  char *out = new (std::nothrow) char[n + 1];
  if (out == nullptr) return nullptr;
  return quicklz_decompress(src, out, nLenDst);
}
