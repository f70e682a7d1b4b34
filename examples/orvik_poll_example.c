/* Runs many searches at once from one thread: the library's request engine
   driven by one poll() loop, as an event-loop server would drive it.

     orvik_poll_example HOSTS PORT WORDS COUNT [OUTSTANDING]

   Sends COUNT searches for WORDS (at most OUTSTANDING under way at a time,
   default 100), each with a 10 s deadline. Prints "COUNT ok, N failed" and
   the first failure's reason; exit status 0 when every search succeeded. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OrvikAgentAPI.h"

int main(int argc, char **argv) {
  if (argc < 5 || argc > 6) {
    fprintf(stderr, "usage: %s HOSTS PORT WORDS COUNT [OUTSTANDING]\n", argv[0]);
    return 2;
  }
  const char *hosts = argv[1];
  const int port = atoi(argv[2]);
  const int count = atoi(argv[4]);
  const int most = argc == 6 ? atoi(argv[5]) : 100;
  if (count < 0 || most < 1) {
    fprintf(stderr, "COUNT must be 0 or more and OUTSTANDING 1 or more\n");
    return 2;
  }
  char *text = NULL;
  if (orvik_search_text(argv[3], 1, &text) != ORVIK_OK) {
    fprintf(stderr, "%s\n", orvik_last_error());
    return 2;
  }
  orvik_request **live = calloc((size_t)most, sizeof *live);
  struct pollfd *fds = calloc((size_t)most, sizeof *fds);
  int *owner = calloc((size_t)most, sizeof *owner);
  if (live == NULL || fds == NULL || owner == NULL) return 2;
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = 10000;
  int started = 0, ok = 0, failed = 0;
  char first_failure[512] = "";

  for (;;) {
    /* Start new requests while there is room; collect the ended ones. */
    int n = 0, timeout = -1, slot;
    for (slot = 0; slot < most; ++slot) {
      if (live[slot] == NULL && started < count) {
        if (orvik_request_start(hosts, port, text, 0, 30, &options, &live[slot]) != ORVIK_OK) {
          ++failed;
          if (first_failure[0] == '\0')
            snprintf(first_failure, sizeof first_failure, "%s", orvik_last_error());
        }
        ++started;
      }
      if (live[slot] == NULL) continue;
      if (orvik_request_step(live[slot]) != ORVIK_PENDING) {
        char *reply = NULL;
        if (orvik_request_take(live[slot], &reply, NULL) == ORVIK_OK) {
          ++ok;
          orvik_free(reply);
        } else {
          ++failed;
          if (first_failure[0] == '\0')
            snprintf(first_failure, sizeof first_failure, "%s", orvik_request_error(live[slot]));
        }
        orvik_request_free(live[slot]);
        live[slot] = NULL;
        --slot; /* the slot may start the next request at once */
        continue;
      }
      int events = 0, ms = 0;
      fds[n].fd = orvik_request_wait(live[slot], &events, &ms);
      fds[n].events = events == ORVIK_WAIT_READ ? POLLIN : POLLOUT;
      fds[n].revents = 0;
      owner[n++] = slot;
      if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
    }
    if (n == 0 && started >= count) break;
    if (poll(fds, (nfds_t)n, timeout) < 0) {
      perror("poll");
      return 1;
    }
  }
  printf("%d ok, %d failed\n", ok, failed);
  if (first_failure[0] != '\0') printf("first failure: %s\n", first_failure);
  orvik_free(text);
  free(live);
  free(fds);
  free(owner);
  return failed == 0 ? 0 : 1;
}
