/* A program written and built against the previous release's header
   (tests/abi/previous), linked with today's library: every call that release
   exported, used as its header describes.

     previous_release_program HOST PORT CLOSED_PORT

   Prints one line per check that failed; exit status 0 when none did. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OrvikAgentAPI.h"

/* Count of failed checks; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* Prints only the names of failed checks, so a run where every check passes prints nothing. */
static void check(int ok, const char *what) {
  if (!ok) {
    printf("failed: %s\n", what);
    ++failures;
  }
}

int main(int argc, char **argv) {
  /* A wrong argument count exits with 2, which keeps usage errors apart from the 1 that means a
     check failed. */
  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST PORT CLOSED_PORT\n", argv[0]);
    return 2;
  }
  const char *host = argv[1];
  const int port = atoi(argv[2]);
  const int closed = atoi(argv[3]);
  const char *search = "<index><no>1</no><cmd>great wall</cmd></index>";

  const char *reply = orvik_query_client(search, 0, 30, host, port);
  check(reply != NULL && strstr(reply, "<id>en02_great_wall.txt</id>") != NULL,
        "orvik_query_client");
  reply = orvik_query_client_ex(search, 0, 30, host, port, 5000);
  check(reply != NULL && strstr(reply, "<total>") != NULL, "orvik_query_client_ex");
  check(orvik_query_client_exit() == 0, "orvik_query_client_exit");

  char body[200];
  int size = 0;
  /* Expected bytes are three 4-byte big-endian integers, 1, 2 and 3, followed by the text: 12 + 3
     = 15 bytes. The call must also return the caller's own buffer. */
  check(Query2Buf(1, 2, "tea", &size, body) == body && size == 15 &&
            memcmp(body, "\0\0\0\1\0\0\0\2\0\0\0\3tea", 15) == 0,
        "Query2Buf");

  char *text = NULL;
  size_t len = 0;
  /* len must equal strlen(text), so the reply holds no NUL before its end and len counts no
     terminator. */
  check(orvik_query(host, port, search, 0, 30, 5000, &text, &len) == ORVIK_OK &&
            len == strlen(text) && strstr(text, "<total>") != NULL,
        "orvik_query");
  orvik_free(text);

  /* The first call uses valid budgets. The second call changes only connect_budget_ms to -1, so
     the refusal can come only from that negative value. */
  struct orvik_query_options budgets = {200, 1000};
  check(orvik_query_opts(host, port, search, 0, 30, 5000, &budgets, &text, &len) == ORVIK_OK,
        "orvik_query_opts");
  orvik_free(text);
  budgets.connect_budget_ms = -1;
  /* A refused call must leave its reason in orvik_last_error as this exact text. */
  check(orvik_query_opts(host, port, search, 0, 30, 5000, &budgets, &text, &len) ==
                ORVIK_E_ARGUMENT &&
            strcmp(orvik_last_error(), "query refused: negative budget") == 0,
        "orvik_query_opts refuses a negative budget");

  check(orvik_query_cancellable(host, port, search, 0, 30, 5000, -1, &text, &len) == ORVIK_OK,
        "orvik_query_cancellable");
  orvik_free(text);

  /* text still holds the pointer freed above, so text == NULL proves that the failing call sets
     the output itself. */
  check(orvik_query(host, closed, search, 0, 30, 5000, &text, &len) == ORVIK_E_CONNECT &&
            text == NULL && strstr(orvik_last_error(), "failed at connect: ") != NULL,
        "orvik_query against a closed port");
  check(strcmp(orvik_strerror(ORVIK_E_CONNECT), "cannot connect to server") == 0,
        "orvik_strerror");
  orvik_set_log_dir(NULL);
  return failures == 0 ? 0 : 1;
}
