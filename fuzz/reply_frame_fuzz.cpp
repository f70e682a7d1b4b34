// Arbitrary bytes as a reply frame: the length field and the payload decoding
// of the query call.
#include <stdio.h>

#include "reply_frame_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = reply_fuzz::CheckReplyFrame(data, size)) {
    fprintf(stderr, "reply_frame_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
