// Arbitrary bytes as a client's side of a TLS handshake with search_server
// (search_server_handshake_fuzz_checks.h says what is checked).
#include <stdio.h>

#include "search_server_handshake_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (const char *fault = search_fuzz::CheckHandshake(data, size)) {
    fprintf(stderr, "search_server_handshake_fuzz: %s\n", fault);
    __builtin_trap();
  }
  return 0;
}
