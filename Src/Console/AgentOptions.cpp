/*
 * Parses search_agent's command line in one left-to-right pass. A lone --help or --version is
 * answered first; then options and their values are read until "--" or the first word, and every
 * remaining argument becomes a word. Each valued option has a given-flag, so a repeat is rejected,
 * and numeric values go through ParseWholeNumber with bounds set per option. Any failure returns
 * false at once with a one-line message in sError.
 */
#include "AgentOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number from lo to hi: digits only, no sign, no blanks.
bool ParseWholeNumber(const char *sText, long lo, long hi, int &nOut) {
  // strtol would accept leading blanks and a sign, so the first character must be a digit: " 80",
  // "+80" and "-1" are all refused.
  if (sText[0] < '0' || sText[0] > '9') return false;
  char *pEnd = nullptr;
  // strtol reports overflow only through errno, so errno is cleared first.
  errno = 0;
  const long n = strtol(sText, &pEnd, 10);
  // *pEnd must be the terminator, so "80x" fails. The range check keeps the cast to int in range.
  if (errno != 0 || *pEnd != '\0' || n < lo || n > hi) return false;
  nOut = static_cast<int>(n);
  return true;
}

tstring Quoted(const char *s) { return tstring("\"") + s + "\""; }

}  // namespace

const char *AgentUsageText() {
  return "Usage: search_agent [OPTIONS] [--] [WORDS...]\n"
         "       search_agent --help | --version\n"
         "Without words, sends one request per input line (q, end of input or Ctrl-D\n"
         "stops); with words, sends them once as one request and exits 1 if it fails.\n"
         "Words that begin with a command word (VER, RELOAD, QUIT, MERGE, ...) are sent as\n"
         "a command; interactively, type the prefix yourself: [CMD] VER.\n"
         "Options (before the words; they override the settings file):\n"
         "  -h HOSTS     server, or a list such as 127.0.0.1:9000,[::1]:9001 (ServerIP)\n"
         "  -p PORT      port of the servers named without one (Port)\n"
         "  -n INDEX     index number (IndexNo, default 1)\n"
         "  -t SECONDS   time allowed for each request, 0 for none (Timeout); a list\n"
         "               of servers without one gets 30 seconds\n"
         "  -f SETTINGS  settings file instead of SearchAgent.xml in the working directory\n"
         "  --raw        print replies exactly as they come, also at a terminal\n"
         "  --           end of the options: the words may begin with '-'\n"
         "At a terminal, search results are shown for people; in a pipe, or with --raw,\n"
         "the server's reply is printed unchanged. Problems are logged to <date>.log and\n"
         "<date>.err in the working directory.\n";
}

bool ParseAgentOptions(int argc, const char *const *argv, CAgentOptions &options,
                       tstring &sError) {
  // Reset first so fields from an earlier call never carry over into this one.
  options = CAgentOptions();
  sError.clear();
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    options.action = CAgentOptions::Action::kHelp;
    return true;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    options.action = CAgentOptions::Action::kVersion;
    return true;
  }
  bool bHasSettingsPath = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char *sArg = argv[i];
    if (strcmp(sArg, "--") == 0) {
      // The "--" itself is consumed; everything after it is words, even text beginning with '-'.
      ++i;
      break;
    }
    // The first word: "-" alone, anything not starting with "-", and the
    // two answered options when other arguments stand beside them.
    if (sArg[0] != '-' || sArg[1] == '\0' || strcmp(sArg, "--help") == 0 ||
        strcmp(sArg, "--version") == 0)
      break;
    if (strcmp(sArg, "--raw") == 0) {
      if (options.bRaw) {
        sError = "--raw is given twice";
        return false;
      }
      options.bRaw = true;
      continue;
    }
    bool *pbGiven = nullptr;
    if (strcmp(sArg, "-h") == 0) pbGiven = &options.bHasHosts;
    else if (strcmp(sArg, "-p") == 0) pbGiven = &options.bHasPort;
    else if (strcmp(sArg, "-n") == 0) pbGiven = &options.bHasIndexNo;
    else if (strcmp(sArg, "-t") == 0) pbGiven = &options.bHasTimeout;
    else if (strcmp(sArg, "-f") == 0) pbGiven = &bHasSettingsPath;
    if (pbGiven == nullptr) {
      sError = "unknown option " + Quoted(sArg) + "; words that begin with '-' go after --";
      return false;
    }
    if (*pbGiven) {
      sError = tstring(sArg) + " is given twice";
      return false;
    }
    // Checked before the flag is set. The value is taken as it is, so in "-h -p" the host is "-p".
    if (i + 1 >= argc) {
      sError = tstring(sArg) + " needs a value";
      return false;
    }
    *pbGiven = true;
    // Advancing i here makes the loop's ++i step past the value.
    const char *sValue = argv[++i];
    // Every recognised option is two characters, so its second character picks the case; the
    // default case can only be -f.
    switch (sArg[1]) {
      case 'h':
        if (sValue[0] == '\0') {
          sError = "-h needs a server, not an empty text";
          return false;
        }
        options.sHosts = sValue;
        break;
      case 'p':
        if (!ParseWholeNumber(sValue, 0, 65535, options.nPort)) {
          sError = "-p needs a port from 0 to 65535, not " + Quoted(sValue);
          return false;
        }
        break;
      case 'n':
        if (sValue[0] == '\0') {
          sError = "-n needs an index number, not an empty text";
          return false;
        }
        options.sIndexNo = sValue;
        break;
      case 't':
        // The bound is INT_MAX / 1000, which is 2147483 with a 32-bit int, so the seconds times
        // 1000 still fit in an int: 2147483000.
        if (!ParseWholeNumber(sValue, 0, INT_MAX / 1000, options.nTimeoutSec)) {
          sError = "-t needs whole seconds from 0 to " + std::to_string(INT_MAX / 1000) +
                   ", not " + Quoted(sValue);
          return false;
        }
        break;
      default:  // 'f'
        if (sValue[0] == '\0') {
          sError = "-f needs a file name, not an empty text";
          return false;
        }
        options.sSettingsPath = sValue;
        break;
    }
  }
  // A break leaves i on the first word, so that word is kept: "-p 9000 VER x" gives the words VER
  // and x.
  for (; i < argc; ++i) options.vsWords.push_back(argv[i]);
  return true;
}
