/* A C program that embeds the installed library: compiled with the flags
   pkg-config gives, it must build, link and refuse a bad request cleanly. */
#include <orvik/OrvikAgentAPI.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char body[128];
  int size = 0;
  const char *reply;
  Query2Buf(0, 30, "abc", &size, body);
  if (size != 15 || memcmp(body + 12, "abc", 3) != 0) {
    fprintf(stderr, "Query2Buf laid out %d bytes\n", size);
    return 1;
  }
  reply = orvik_query_client("abc", 0, 30, "127.0.0.1", -1);
  if (reply != NULL) {
    fprintf(stderr, "a negative port was accepted\n");
    return 1;
  }
  if (orvik_query_client_exit() != false) return 1;
  printf("consumer ok (library %d.%d.%d)\n", ORVIK_AGENT_API_VERSION_MAJOR,
         ORVIK_AGENT_API_VERSION_MINOR, ORVIK_AGENT_API_VERSION_PATCH);
  return 0;
}
