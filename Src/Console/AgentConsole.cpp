/*
 * Runs the search_agent console. SearchAgentMain parses the options, loads the settings file and
 * resolves the target. It then either reads lines in RunInteractive or sends the command-line
 * words once. Each request text is wrapped by BuildRequest and passed to SendAndPrint, which calls
 * the library with the target's port, time-out, TLS files and an optional cancel descriptor. It
 * prints the reply unchanged or as a result list. RunInteractive gives SendAndPrint a copy of the
 * output settings whose nCancelFd is the interrupt descriptor, but only when line editing and
 * interrupt catching are both on.
 */
#include "AgentConsole.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "AgentOptions.h"
#include "ConsolePlatform.h"
#include "Files/Log.h"
#include "LineInput.h"
#include "OrvikAgentAPI.h"
#include "ReplyView.h"
#include "RequestText.h"
#include "UtilityPlatform.h"

namespace {

// The working directory, whatever its length; empty when it cannot be read.
tstring WorkingDirectory() {
  // Starts at 1024 bytes and doubles on ERANGE: 1024, 2048, and so on up to 2 MiB. The result is
  // empty once a buffer above 1 MiB still fails, or on any other error.
  std::string sDir(1024, '\0');
  while (getcwd(&sDir[0], sDir.size()) == nullptr) {
    if (errno != ERANGE || sDir.size() > (1u << 20)) return tstring();
    sDir.resize(sDir.size() * 2);
  }
  // Trims the buffer back to the path itself, dropping the NUL fill after getcwd's terminator.
  sDir.resize(strlen(sDir.c_str()));
  return sDir;
}

// One line on err: "search_agent: " and sWhat, whose control bytes (a line
// break in a host name, say) are written as \xHH so the line stays one.
void PrintError(FILE *err, const tstring &sWhat) {
  tstring sLine = "search_agent: ";
  for (char ch : sWhat) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Only C0 controls and DEL are escaped; bytes of 0x80 and above pass as they are, so UTF-8
    // text stays readable. A line break 0x0A becomes the four characters \x0A, which with the NUL
    // exactly fill sHex's five bytes.
    if (c < 0x20 || c == 0x7f) {
      char sHex[5];
      snprintf(sHex, sizeof sHex, "\\x%02X", c);
      sLine += sHex;
    } else {
      sLine += ch;
    }
  }
  sLine += '\n';
  fputs(sLine.c_str(), err);
  fflush(err);
}

const char kQuitHint[] = "(Ctrl-C again or Ctrl-D to quit)\n";

}  // namespace

tstring BuildRequest(const tstring &sText, const tstring &sIndexNo) {
  return SearchEnvelope(sIndexNo, sText);
}

tstring BuildCommandText(int argc, const char *const *argv) {
  tstring sText;
  // With no words there is nothing to send, so the text is empty.
  if (argc < 2) return sText;
  if (IsCommandWord(argv[1])) sText = kCommandPrefix;
  for (int i = 1; i < argc; ++i) {
    sText += argv[i];
    sText += ' ';
  }
  return sText;
}

int SendAndPrint(const CAgentTarget &target, const tstring &sRequest, int nPageCount,
                 const CReplyOutput &output) {
  char *pReply = nullptr;
  size_t nReply = 0;
  const auto tStart = std::chrono::steady_clock::now();
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = target.nTimeoutMs;
  options.cancel_fd = output.nCancelFd;
  // An empty path becomes nullptr, so the library is given no file at all rather than an empty
  // name.
  auto name = [](const tstring &s) { return s.empty() ? nullptr : s.c_str(); };
  options.tls = target.bTls ? 1 : 0;
  options.tls_ca_file = name(target.sTlsCaFile);
  options.tls_cert_file = name(target.sTlsCertFile);
  options.tls_key_file = name(target.sTlsKeyFile);
  const int rc = orvik_query_ex(target.sHosts.c_str(), target.nPort, sRequest.c_str(), 0,
                                nPageCount, &options, &pReply, &nReply);
  // The elapsed time covers the whole library call and is handed to the result-list view.
  const double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
  if (rc != ORVIK_OK) {
    // A cancelled request is reported on err only; it is not passed to WriteError, so the .err log
    // does not record it.
    if (rc == ORVIK_E_CANCELLED) {
      PrintError(output.err, "query cancelled");
      return rc;
    }
    const char *sReason = orvik_last_error();
    // The library's last error text is preferred, and orvik_strerror(rc) is used when that text is
    // missing or empty.
    const tstring sWhy = sReason != nullptr && sReason[0] != '\0' ? sReason : orvik_strerror(rc);
    WriteError(sWhy);
    PrintError(output.err, sWhy);
    return rc;
  }
  tstring sView;
  // If FormatResultList returns false, the reply is printed unchanged, as it is with --raw or in a
  // pipe.
  if (output.bForPeople &&
      FormatResultList(pReply, strlen(pReply), QueryWords(sRequest), dSeconds, true, sView))
    fputs(sView.c_str(), output.out);
  else
    fputs(pReply, output.out);
  fflush(output.out);
  orvik_free(pReply);
  return ORVIK_OK;
}

void RunInteractive(const CAgentTarget &target, FILE *in, const CReplyOutput &output) {
  CLineInput input(in);
  // A copy, so the caller's output keeps its own nCancelFd and only requests sent from this loop
  // get the interrupt descriptor.
  CReplyOutput replyOutput = output;
  if (input.Editing() && console_platform::CatchInterrupts()) {
    replyOutput.nCancelFd = console_platform::InterruptFd();
    input.WatchInterrupts(replyOutput.nCancelFd);
  }
  int nInterruptsInARow = 0;
  tstring sLine;
  for (;;) {
    fputs("Please query\n", output.out);
    fflush(output.out);
    const CLineInput::Result result = input.Read(sLine);
    if (result == CLineInput::Result::kInterrupted) {
      console_platform::TakeInterrupts();
      // Keys typed since the last Ctrl-C restart the count at 1. So Ctrl-C, Ctrl-C ends the loop,
      // but Ctrl-C, typing, Ctrl-C only shows the hint again.
      nInterruptsInARow = input.KeysTaken() ? 1 : nInterruptsInARow + 1;
      fputs("\n", output.err);  // the terminal's line ends where Ctrl-C was typed
      if (nInterruptsInARow < 2) fputs(kQuitHint, output.err);
      fflush(output.err);
      if (nInterruptsInARow >= 2) break;
      continue;
    }
    nInterruptsInARow = 0;
    if (result == CLineInput::Result::kEnd) break;  // end of input ends the loop like q
    // Only the first character is checked, so any line starting with q or Q, such as "query", ends
    // the loop.
    if (!sLine.empty() && (sLine[0] == 'q' || sLine[0] == 'Q')) break;
    SendAndPrint(target, BuildRequest(sLine, target.sIndexNo), AGENT_PAGE_COUNT_INTERACTIVE,
                 replyOutput);
    // A Ctrl-C that came while the request ran belongs to it, not to the
    // next line.
    console_platform::TakeInterrupts();
  }
  // Every break lands here, so interrupts are released on each way out of the loop.
  console_platform::ReleaseInterrupts();
}

int SearchAgentMain(int argc, const char *const *argv) {
  // Set before anything is printed to stdout.
  console_platform::WriteBytesUnchanged(stdout);
  CAgentOptions options;
  tstring sError;
  if (!ParseAgentOptions(argc, argv, options, sError)) {
    PrintError(stderr, sError + " (see search_agent --help)");
    return 2;
  }
  if (options.action == CAgentOptions::Action::kHelp) {
    fputs(AgentUsageText(), stdout);
    return 0;
  }
  if (options.action == CAgentOptions::Action::kVersion) {
    fputs("search_agent " ORVIK_AGENT_API_VERSION_TEXT "\n", stdout);
    return 0;
  }

  const bool bNamedFile = !options.sSettingsPath.empty();
  const tstring sPath = bNamedFile ? options.sSettingsPath
                                   : WorkingDirectory() + orvik_platform::kWorkDirSeparator +
                                         "SearchAgent.xml";
  CAgentSettings settings;
  const bool bRead = LoadAgentSettings(sPath.c_str(), settings);  // failures are logged
  // Only a file named with -f must be readable. A missing SearchAgent.xml is passed on as bRead
  // false, and ResolveAgentTarget decides whether the options alone suffice.
  if (bNamedFile && !bRead) {
    PrintError(stderr, "cannot read the settings file " + sPath + " (named with -f)");
    return 1;
  }
  CAgentTarget target;
  if (!ResolveAgentTarget(settings, bRead, sPath, options, target, sError)) {
    PrintError(stderr, sError);
    return 1;
  }

  CReplyOutput output;
  // Result lists are formatted only when --raw is absent and stdout is a terminal; a pipe gets the
  // reply as it came.
  output.bForPeople = !options.bRaw && console_platform::IsTerminal(stdout);
  if (options.vsWords.empty()) {
    RunInteractive(target, stdin, output);
    return 0;
  }
  // A program name is put first so the words start at argv[1], as BuildCommandText expects. The
  // pointers stay valid while options lives.
  std::vector<const char *> args{"search_agent"};
  for (const tstring &s : options.vsWords) args.push_back(s.c_str());
  const tstring sText = BuildCommandText(static_cast<int>(args.size()), args.data());
  const int rc = SendAndPrint(target, BuildRequest(sText, target.sIndexNo),
                              AGENT_PAGE_COUNT_COMMAND_LINE, output);
  // Any failure, cancellation included, gives exit status 1.
  return rc == ORVIK_OK ? 0 : 1;
}
