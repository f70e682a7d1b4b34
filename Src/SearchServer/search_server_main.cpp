// search_server --corpus DIR [options]; see Usage().
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SearchServer.h"
#include "ServerLog.h"
#include "ServerProtocol.h"

namespace {

search_server::SearchServer *g_pServer = nullptr;

void OnSignal(int) {
  if (g_pServer != nullptr) g_pServer->RequestStop();
}

int Usage() {
  fprintf(stderr,
          "usage: search_server --corpus DIR [--host 127.0.0.1] [--port 0]\n"
          "         [--port-file FILE] [--timeout SECONDS] [--max-connections N]\n"
          "         [--workers N] [--search-budget MS] [--max-request-memory MIB]\n"
          "         [--allow-remote-maintenance]\n"
          "       search_server --version\n");
  return 2;
}

bool ParseInt(const char *s, long nMin, long nMax, long *pOut) {
  char *end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno != 0 || v < nMin || v > nMax) return false;
  *pOut = v;
  return true;
}

bool WritePortFile(const std::string &sPortFile, int nPort) {
  // Written under a temporary name and renamed, so a reader never sees a
  // half-written port.
  const std::string sTmp = sPortFile + ".tmp";
  FILE *fp = fopen(sTmp.c_str(), "w");
  if (fp == nullptr) return false;
  const bool bOk = fprintf(fp, "%d\n", nPort) > 0;
  return fclose(fp) == 0 && bOk && rename(sTmp.c_str(), sPortFile.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  search_server::ServerOptions options;
  std::string sPortFile;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s\n", search_server::VersionText().c_str());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow-remote-maintenance") {
      options.bRemoteMaintenance = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char *value = argv[++i];
    long n = 0;
    if (arg == "--corpus") {
      options.sCorpus = value;
    } else if (arg == "--host") {
      options.sHost = value;
    } else if (arg == "--port-file") {
      sPortFile = value;
    } else if (arg == "--port" && ParseInt(value, 0, 65535, &n)) {
      options.nPort = static_cast<int>(n);
    } else if (arg == "--timeout" && ParseInt(value, 0, 86400, &n)) {
      if (n == 0) {
        fprintf(stderr, "search_server: --timeout must be at least 1 second\n");
        return 2;
      }
      options.nTimeoutSec = static_cast<int>(n);
    } else if (arg == "--max-connections" && ParseInt(value, 1, 1 << 24, &n)) {
      options.nMaxConnections = static_cast<size_t>(n);
    } else if (arg == "--workers" && ParseInt(value, 1, 16, &n)) {
      options.nWorkers = static_cast<size_t>(n);
    } else if (arg == "--search-budget" && ParseInt(value, 1, 3600000, &n)) {
      options.searchBudget = std::chrono::milliseconds(n);
    } else if (arg == "--max-request-memory" && ParseInt(value, 0, 1 << 20, &n)) {
      if (n < 2) {
        fprintf(stderr, "search_server: --max-request-memory must be at least 2 MiB\n");
        return 2;
      }
      options.nMaxRequestMemory = static_cast<size_t>(n) << 20;
    } else {
      return Usage();
    }
  }
  if (options.sCorpus.empty()) return Usage();

  signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // Request texts of up to a megabyte and their conversions come and go all
  // the time: their blocks stay in the heap for the next request, instead of
  // each one being mapped afresh and its pages cleared by the kernel. Memory
  // is given back once 32 MiB lie free at the top of the heap.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
  search_server::SearchServer server;
  std::string sError;
  if (!server.Start(options, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 1;
  }
  g_pServer = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!sPortFile.empty() && !WritePortFile(sPortFile, server.Port())) {
    fprintf(stderr, "search_server: cannot write %s\n", sPortFile.c_str());
    return 1;
  }
  printf("indexed %zu documents from %s\n", server.DocumentCount(),
         options.sCorpus.c_str());
  printf("listening on %s:%d (at most %zu connections)\n", options.sHost.c_str(),
         server.Port(), server.MaxConnections());
  fflush(stdout);
  server.Run();
  if (!sPortFile.empty()) remove(sPortFile.c_str());
  // Lines still queued get a moment; a standard error nobody reads does not
  // hold up the exit.
  search_server::ServerLog::Instance().Flush(std::chrono::milliseconds(500));
  printf("stopped\n");
  return 0;
}
