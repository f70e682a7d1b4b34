/*
 * Asks a search server one question with orvik_query and prints the reply.
 *
 *   orvik_query_example HOST PORT QUERY [TIMEOUT_MS]
 *
 * QUERY is sent as the request text, unchanged (a search_server expects
 * "<index><no>1</no><cmd>words</cmd></index>"). Exit status 0 with the reply
 * on standard output, or 1 with the library's reason on standard error.
 */
#include <stdio.h>
#include <stdlib.h>

#include "OrvikAgentAPI.h"

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s HOST PORT QUERY [TIMEOUT_MS]\n", argv[0]);
    return 2;
  }
  const char *host = argv[1];
  const int port = atoi(argv[2]);
  const int timeout_ms = argc == 5 ? atoi(argv[4]) : 5000; /* for the whole call */

  char *reply = NULL;
  size_t reply_len = 0;
  const int rc = orvik_query(host, port, argv[3], 0, 30, timeout_ms, &reply, &reply_len);
  if (rc != ORVIK_OK) {
    /* The code says what kind of failure; the last error says where and why. */
    fprintf(stderr, "%s (%d): %s\n", orvik_strerror(rc), rc, orvik_last_error());
    return 1;
  }
  fwrite(reply, 1, reply_len, stdout); /* the reply may hold any bytes */
  putchar('\n');
  orvik_free(reply); /* the reply is ours: give it back */
  return 0;
}
