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
#include <utility>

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
          "usage: search_server --corpus DIR [--host 127.0.0.1] [--port 0|none]\n"
          "         [--port-file FILE] [--timeout SECONDS] [--max-connections N]\n"
          "         [--tls-cert FILE --tls-key FILE --tls-port PORT]\n"
          "         [--tls-port-file FILE] [--tls-client-ca FILE]\n"
          "         [--tls-handshake-timeout SECONDS]\n"
          "         [--workers N] [--search-budget MS] [--max-request-memory MIB]\n"
          "         [--queue-limit MS] [--costly-search COST]\n"
          "         [--maintenance-from LIST | --allow-remote-maintenance]\n"
          "         [--maintenance-needs-cert]\n"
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

// Where the ports bound are written.
struct PortFiles {
  std::string sPlain, sTls;
  std::string sMaintenanceFrom;  // as given, checked once all is read
};

// The options that take a file name or other text.
bool ParseText(const std::string &arg, const char *value, search_server::ServerOptions &options,
               PortFiles &files) {
  if (arg == "--corpus") options.sCorpus = value;
  else if (arg == "--host") options.sHost = value;
  else if (arg == "--port-file") files.sPlain = value;
  else if (arg == "--tls-port-file") files.sTls = value;
  else if (arg == "--tls-cert") options.sTlsCert = value;
  else if (arg == "--tls-key") options.sTlsKey = value;
  else if (arg == "--tls-client-ca") options.sTlsClientCa = value;
  else if (arg == "--maintenance-from") files.sMaintenanceFrom = value;
  else if (arg == "--port" && strcmp(value, "none") == 0) options.nPort = -1;
  else return false;
  return true;
}

// Fills options and files from the command line; false when an argument is
// unknown, lacks its value or is not a number in range. The values' meaning
// is checked by CheckOptions, in one place.
bool ParseArguments(int argc, char **argv, search_server::ServerOptions &options,
                    PortFiles &files) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow-remote-maintenance") {
      options.bRemoteMaintenance = true;
      continue;
    }
    if (arg == "--maintenance-needs-cert") {
      options.bMaintenanceNeedsCert = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char *value = argv[++i];
    long n = 0;
    if (ParseText(arg, value, options, files)) {
      continue;
    } else if (arg == "--port" && ParseInt(value, 0, 65535, &n)) {
      options.nPort = static_cast<int>(n);
    } else if (arg == "--tls-port" && ParseInt(value, 0, 65535, &n)) {
      options.nTlsPort = static_cast<int>(n);
    } else if (arg == "--tls-handshake-timeout" && ParseInt(value, 0, 3600, &n)) {
      options.nHandshakeTimeoutSec = static_cast<int>(n);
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

// A port file names a port that is served; the list of maintenance hosts
// is well formed, and given alone.
bool CheckPortFiles(search_server::ServerOptions &options, const PortFiles &files,
                    std::string &sError) {
  if (!files.sMaintenanceFrom.empty() && options.bRemoteMaintenance)
    sError = "--maintenance-from and --allow-remote-maintenance exclude each other";
  else if (!files.sMaintenanceFrom.empty() &&
           !options.maintenanceFrom.Parse(files.sMaintenanceFrom, sError))
    return false;
  else if (options.nPort < 0 && !files.sPlain.empty())
    sError = "--port-file names the plain port, which --port none turns off";
  else if (options.nTlsPort < 0 && !files.sTls.empty())
    sError = "--tls-port-file needs --tls-port";
  return sError.empty();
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
  PortFiles files;
  if (!ParseArguments(argc, argv, options, files)) return Usage();
  std::string sError;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  if (!search_server::CheckOptions(options, &addr, &addrLen, sError) ||
      !CheckPortFiles(options, files, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 2;
  }
  if (options.bRemoteMaintenance)
    fprintf(stderr,
            "search_server: warning: --allow-remote-maintenance obeys RELOAD and QUIT from "
            "any host; --maintenance-from LIST names the hosts that may send them\n");
  signal(SIGPIPE, SIG_IGN);
  TuneAllocator();
  search_server::SearchServer server;
  if (!server.Start(options, sError)) {
    fprintf(stderr, "search_server: %s\n", sError.c_str());
    return 1;
  }
  CatchStopSignals(server);
  // The TLS port's file first: a reader waiting for the plain one then finds
  // both.
  for (const auto &file : {std::make_pair(files.sTls, server.TlsPort()),
                           std::make_pair(files.sPlain, server.Port())}) {
    if (!file.first.empty() && !WritePortFile(file.first, file.second)) {
      fprintf(stderr, "search_server: cannot write %s\n", file.first.c_str());
      return 1;
    }
  }
  printf("indexed %zu documents from %s\n", server.DocumentCount(),
         options.sCorpus.c_str());
  if (server.Port() >= 0)
    printf("listening on %s:%d (at most %zu connections)\n", options.sHost.c_str(),
           server.Port(), server.MaxConnections());
  if (server.TlsPort() >= 0)
    printf("listening for TLS on %s:%d (at most %zu connections)\n", options.sHost.c_str(),
           server.TlsPort(), server.MaxConnections());
  fflush(stdout);
  server.Run();
  for (const std::string &sFile : {files.sPlain, files.sTls})
    if (!sFile.empty()) remove(sFile.c_str());
  // Lines still queued get a moment; a standard error nobody reads does not
  // hold up the exit.
  search_server::ServerLog::Instance().Flush(std::chrono::milliseconds(500));
  printf("stopped\n");
  return 0;
}
