// Asks a search server one question through orvik.hpp and prints the reply.
//
//   orvik_query_example_cpp HOST PORT WORDS [TIMEOUT_MS]
//
// WORDS are searched for in index 1 (words that would be read as a
// maintenance command are refused). Exit status 0 with the reply on standard output, or 1 with the
// library's reason on standard error. Built without exceptions.
#include <cstdio>
#include <cstdlib>

#include "orvik.hpp"

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s HOST PORT WORDS [TIMEOUT_MS]\n", argv[0]);
    return 2;
  }
  orvik::Options options;
  options.timeout_ms = argc == 5 ? std::atoi(argv[4]) : 5000;  // for the whole call

  const orvik::Client client(argv[1], std::atoi(argv[2]), options);
  const orvik::Reply reply = client.search(argv[3]);
  if (!reply) {
    std::fprintf(stderr, "%s (%d): %s\n", orvik_strerror(reply.status()), reply.status(),
                 reply.message().c_str());
    return 1;
  }
  std::fwrite(reply.text().data(), 1, reply.text().size(), stdout);  // any bytes
  std::putchar('\n');
  return 0;  // the reply gives its text back to the library as it goes
}
