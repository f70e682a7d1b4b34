/*
 * Reads the agent's XML settings file. The whole file is loaded, each item is fetched with LookUp,
 * and the values are stored in CAgentSettings, with defaults for missing or unusable ones. An item
 * longer than AGENT_SETTING_VALUE_MAX is logged, listed in vsOverlong and treated as absent.
 */
#include "AgentSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Files/Log.h"
#include "Files/ReadFile.h"
#include "Files/XmlItem.h"

namespace {

// Looks up sItemName into a value buffer of AGENT_SETTING_VALUE_MAX + 1 bytes.
// Returns true when found and not too long; a too-long value is logged.
bool LookUp(const char *sText, const char *sItemName, const char *sPath,
            tstring &sOut, CAgentSettings &settings) {
  char sWork[AGENT_SETTING_VALUE_MAX + 1];
  size_t nFull = 0;
  // Cleared first, so a reused output string never keeps an earlier item's value when this item is
  // missing.
  sOut.clear();
  if (!GetXMLItemValue(sText, sItemName, sWork, sizeof sWork, &nFull))
    return false;
  // nFull is the value's full length even when sWork holds only part of it.
  if (nFull > AGENT_SETTING_VALUE_MAX) {
    WriteError(tstring("Value of ") + sItemName + " is longer than " +
               std::to_string(AGENT_SETTING_VALUE_MAX) + " bytes, ignored: " +
               sPath);
    settings.vsOverlong.push_back(sItemName);
    return false;
  }
  sOut = sWork;
  return true;
}

}  // namespace

int ParseDecimalInt(const char *sText) {
  if (sText == nullptr) return 0;
  errno = 0;
  // There is no end check: "80x" gives 80 and "abc" gives 0, while overflow gives -1.
  const long n = strtol(sText, nullptr, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return -1;
  return static_cast<int>(n);
}

bool LoadAgentSettings(const char *sPath, CAgentSettings &settings) {
  char *pText = nullptr;
  if (sPath == nullptr || ReadFile(sPath, &pText, 0, 0, true) == 0) {
    delete[] pText;
    WriteError(tstring("Error read ") + (sPath ? sPath : "(null)") + "\n");
    return false;
  }

  tstring sValue;
  LookUp(pText, "ServerIP", sPath, settings.sServerIP, settings);
  settings.nPort = LookUp(pText, "Port", sPath, sValue, settings)
                       ? ParseDecimalInt(sValue.c_str()) : 0;
  LookUp(pText, "IndexNo", sPath, sValue, settings);
  // LookUp has cleared sValue, so an absent, overlong or empty IndexNo becomes "1".
  settings.sIndexNo = sValue.empty() ? tstring("1") : sValue;
  LookUp(pText, "Language", sPath, sValue, settings);  // part of the format, unused

  settings.nTimeoutSec = 0;
  if (LookUp(pText, "Timeout", sPath, sValue, settings)) {
    const int n = ParseDecimalInt(sValue.c_str());
    // A zero, negative, unparsable or overflowing value leaves the time-out at 0.
    if (n > 0) settings.nTimeoutSec = n;
  }
  LookUp(pText, "TLS", sPath, settings.sTls, settings);
  LookUp(pText, "TLSCAFile", sPath, settings.sTlsCaFile, settings);
  LookUp(pText, "TLSCertFile", sPath, settings.sTlsCertFile, settings);
  LookUp(pText, "TLSKeyFile", sPath, settings.sTlsKeyFile, settings);
  delete[] pText;
  // Missing items do not fail the load; only an unreadable file or a null path does.
  return true;
}
