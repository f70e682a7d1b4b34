// Arbitrary bytes, fed in arbitrary pieces, into the stream decoder, against
// the one-shot decoder on the same block.
#include <stdio.h>

#include "quicklz_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = qlz_fuzz::CheckStreamInput(data, size)) {
    fprintf(stderr, "quicklz_stream_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
