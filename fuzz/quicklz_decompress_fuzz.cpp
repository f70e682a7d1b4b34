// Arbitrary bytes into the bounded QuickLZ decoder and the header check.
#include <stdio.h>

#include "quicklz_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = qlz_fuzz::CheckDecompress(data, size)) {
    fprintf(stderr, "quicklz_decompress_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
