// Arbitrary bytes as a request to search_server (search_request_fuzz_checks.h
// says what is checked).
#include <stdio.h>

#include "search_request_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = search_fuzz::CheckSearchRequest(data, size)) {
    fprintf(stderr, "search_request_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
