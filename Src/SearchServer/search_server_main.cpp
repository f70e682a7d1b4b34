// search_server --corpus DIR [options]; see Usage().
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <climits>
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
          "         [--queue-limit MS] [--costly-search COST]\n"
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

// Fills options and sPortFile from the command line; false when an
// argument is unknown, lacks its value or is not a number in range. The
// values' meaning is checked by CheckOptions, in one place.
bool ParseArguments(int argc, char **argv, search_server::ServerOptions &options,
                    std::string &sPortFile) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow-remote-maintenance") {
      options.bRemoteMaintenance = true;
      continue;
    }
    if (i + 1 >= argc) return false;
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
      options.nTimeoutSec = static_cast<int>(n);
    } else if (arg == "--max-connections" && ParseInt(value, 1, 1 << 24, &n)) {
      options.nMaxConnections = static_cast<size_t>(n);
    } else if (arg == "--workers" && ParseInt(value, 1, 16, &n)) {
      options.nWorkers = static_cast<size_t>(n);
    } else if (arg == "--search-budget" && ParseInt(value, 1, 3600000, &n)) {
      options.searchBudget = std::chrono::milliseconds(n);
    } else if (arg == "--queue-limit" && ParseInt(value, 0, 3600000, &n)) {
      options.queueLimit = std::chrono::milliseconds(n);
    } else if (arg == "--costly-search" && ParseInt(value, 0, LONG_MAX, &n)) {
      options.nCostlySearch = n;
    } else if (arg == "--max-request-memory" && ParseInt(value, 0, 1 << 20, &n)) {
      options.nMaxRequestMemory = static_cast<size_t>(n) << 20;
    } else {
      return false;
    }
  }
  return !options.sCorpus.empty();
}

// Request texts of up to a megabyte and their conversions come and go all
// the time: their blocks stay in the heap for the next request, instead of
// each one being mapped afresh and its pages cleared by the kernel. Memory
// is given back once 32 MiB lie free at the top of the heap.
void TuneAllocator() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

void CatchStopSignals(search_server::SearchServer &server) {
  g_pServer = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s\n", search_server::VersionText().c_str());
    return 0;
  }
  search_server::ServerOptions options;
  std::string sPortFile;
  if (!ParseArguments(argc, argv, options, sPortFile)) return Usage();
  std::string sError;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  if (!search_server::CheckOptions(options, &addr, &addrLen, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  TuneAllocator();
  search_server::SearchServer server;
  if (!server.Start(options, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 1;
  }
  CatchStopSignals(server);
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
