// search_server --corpus DIR [--host 127.0.0.1] [--port 0] [--port-file FILE]
//               [--timeout SECONDS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SearchServer.h"

namespace {

search_server::SearchServer *g_pServer = nullptr;

void OnSignal(int) {
  if (g_pServer != nullptr) g_pServer->RequestStop();
}

int Usage() {
  fprintf(stderr,
          "usage: search_server --corpus DIR [--host 127.0.0.1] [--port 0] "
          "[--port-file FILE] [--timeout SECONDS]\n");
  return 2;
}

bool ParseInt(const char *s, int *pOut) {
  char *end = nullptr;
  const long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 1000000) return false;
  *pOut = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  search_server::ServerOptions options;
  std::string sPortFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char *value = argv[++i];
    if (arg == "--corpus") options.sCorpus = value;
    else if (arg == "--host") options.sHost = value;
    else if (arg == "--port-file") sPortFile = value;
    else if (arg == "--port") { if (!ParseInt(value, &options.nPort)) return Usage(); }
    else if (arg == "--timeout") { if (!ParseInt(value, &options.nIoTimeoutSec)) return Usage(); }
    else return Usage();
  }
  if (options.sCorpus.empty()) return Usage();

  search_server::SearchServer server;
  std::string sError;
  if (!server.Start(options, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 1;
  }
  g_pServer = &server;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  if (!sPortFile.empty()) {
    // Written under a temporary name and renamed, so a reader never sees a
    // half-written port.
    const std::string sTmp = sPortFile + ".tmp";
    FILE *fp = fopen(sTmp.c_str(), "w");
    if (fp == nullptr || fprintf(fp, "%d\n", server.Port()) < 0 ||
        fclose(fp) != 0 || rename(sTmp.c_str(), sPortFile.c_str()) != 0) {
      fprintf(stderr, "search_server: cannot write %s\n", sPortFile.c_str());
      return 1;
    }
  }
  printf("indexed %zu documents from %s\n", server.DocumentCount(),
         options.sCorpus.c_str());
  printf("listening on %s:%d\n", options.sHost.c_str(), server.Port());
  fflush(stdout);
  server.Run();
  printf("stopped\n");
  return 0;
}
