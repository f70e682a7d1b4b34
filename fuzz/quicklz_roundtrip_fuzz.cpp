// Arbitrary bytes compressed, then decompressed: the input must come back.
#include <stdio.h>

#include "quicklz_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = qlz_fuzz::CheckRoundTrip(data, size)) {
    fprintf(stderr, "quicklz_roundtrip_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
