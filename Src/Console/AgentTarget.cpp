/*
 * Merges the loaded settings and the command-line options into one CAgentTarget, checking host,
 * port, index number, deadline and then TLS, in that order. Each option that was given replaces
 * its setting and skips that setting's checks, including the too-long check. The first failure
 * fills sError and returns false at once, with target holding only the fields set so far.
 */
#include "AgentTarget.h"

#include <algorithm>
#include <climits>

namespace {

// The name is compared exactly, so it must be spelled as the loader spells the element.
bool IsOverlong(const CAgentSettings &settings, const char *sItem) {
  return std::find(settings.vsOverlong.begin(), settings.vsOverlong.end(), sItem) !=
         settings.vsOverlong.end();
}

tstring TooLong(const char *sItem, const tstring &sPath) {
  return tstring(sItem) + " in " + sPath + " is longer than " +
         std::to_string(AGENT_SETTING_VALUE_MAX) + " bytes";
}

// Clamps instead of multiplying past the int range: with INT_MAX 2147483647, any nSec above
// 2147483 gives INT_MAX ms, while 30 gives 30000.
int SecondsToMs(int nSec) { return nSec > INT_MAX / 1000 ? INT_MAX : nSec * 1000; }

}  // namespace

bool IsServerList(const tstring &sHosts) {
  return sHosts.find_first_of(",[]:") != tstring::npos;
}

bool ResolveAgentTarget(const CAgentSettings &settings, bool bSettingsRead,
                        const tstring &sSettingsPath, const CAgentOptions &options,
                        CAgentTarget &target, tstring &sError) {
  target = CAgentTarget();
  sError.clear();

  if (options.bHasHosts) {
    target.sHosts = options.sHosts;
  } else if (!bSettingsRead) {
    sError = "no server named: cannot read the settings file " + sSettingsPath +
             " (give ServerIP there, or -h HOSTS)";
    return false;
  } else if (IsOverlong(settings, "ServerIP")) {
    sError = TooLong("ServerIP", sSettingsPath);
    return false;
  } else if (settings.sServerIP.empty()) {
    sError = "no server named: ServerIP is missing or empty in " + sSettingsPath +
             " (give it there, or -h HOSTS)";
    return false;
  } else {
    target.sHosts = settings.sServerIP;
  }

  if (options.bHasPort) {
    target.nPort = options.nPort;
  } else if (IsOverlong(settings, "Port")) {
    sError = TooLong("Port", sSettingsPath);
    return false;
  } else if (settings.nPort < 0 || settings.nPort > 65535) {
    sError = "Port in " + sSettingsPath + " is not a port from 0 to 65535";
    return false;
  } else {
    target.nPort = settings.nPort;
  }

  // Checked once both sources are merged, so it covers -p 0 as well as the file's value; "a:8080"
  // with port 0 passes because the entry has its own port, while "a" does not.
  if (target.nPort == 0 && !IsServerList(target.sHosts)) {
    sError = options.bHasPort
                 ? "-p 0 gives " + target.sHosts + " no port to connect to"
                 : "no port: Port is missing, empty or 0 in " + sSettingsPath +
                       " (give it there, or -p PORT)";
    return false;
  }

  if (options.bHasIndexNo) {
    target.sIndexNo = options.sIndexNo;
  } else if (IsOverlong(settings, "IndexNo")) {
    sError = TooLong("IndexNo", sSettingsPath);
    return false;
  } else {
    // A file that had IndexNo present but empty also ends up with "1".
    target.sIndexNo = settings.sIndexNo.empty() ? tstring("1") : settings.sIndexNo;
  }

  if (options.bHasTimeout) {
    target.nTimeoutMs = SecondsToMs(options.nTimeoutSec);
  } else if (IsOverlong(settings, "Timeout")) {
    sError = TooLong("Timeout", sSettingsPath);
    return false;
  } else if (settings.nTimeoutSec > 0) {
    target.nTimeoutMs = SecondsToMs(settings.nTimeoutSec);
  } else if (IsServerList(target.sHosts)) {
    target.nTimeoutMs = AGENT_LIST_TIMEOUT_SEC * 1000;
  }
  // A TLS value refused as too long was left empty by the loader, so it passes this test and is
  // reported by the loop below.
  if (!settings.sTls.empty() && settings.sTls != "0" && settings.sTls != "1") {
    sError = "TLS in " + sSettingsPath + " is neither 0 nor 1";
    return false;
  }
  target.bTls = settings.sTls == "1";
  // The TLS settings have no command-line counterpart, so these checks run even when every option
  // was given.
  for (const char *sItem : {"TLS", "TLSCAFile", "TLSCertFile", "TLSKeyFile"}) {
    if (IsOverlong(settings, sItem)) {
      sError = TooLong(sItem, sSettingsPath);
      return false;
    }
  }
  target.sTlsCaFile = settings.sTlsCaFile;
  target.sTlsCertFile = settings.sTlsCertFile;
  target.sTlsKeyFile = settings.sTlsKeyFile;
  return true;
}
