/*
 * Pulls an item's value out of one line of text by plain substring search, without parsing XML.
 * FindItem finds where the value starts and how long it is. The three GetXMLItemValue forms differ
 * only in where they copy it: an unbounded buffer, a bounded buffer that also reports the full
 * length, or a tstring.
 */
#include "XmlItem.h"

#include <cstring>

namespace {

// Finds the item's value in sLine. On success stores its start and length.
bool FindItem(const char *sLine, const char *sItemName, const char **pStart,
              size_t *pLength) {
  if (sLine == nullptr || sItemName == nullptr) return false;
  const size_t nName = strlen(sItemName);
  if (nName > XML_ITEM_NAME_MAX) return false;

  char sKey[256];
  memcpy(sKey, sItemName, nName);
  sKey[nName] = '>';
  sKey[nName + 1] = '\0';
  // The key is the name and ">" with no "<": for "<id>7</id>" and the name "id", the value starts
  // at "7".
  const char *pOpen = strstr(sLine, sKey);
  if (pOpen == nullptr) return false;
  const char *pValue = pOpen + nName + 1;

  sKey[0] = '<';
  sKey[1] = '/';
  memcpy(sKey + 2, sItemName, nName);
  sKey[nName + 2] = '\0';
  // With no closing key after the value, the value runs to the end of sLine.
  const char *pClose = strstr(pValue, sKey);
  *pStart = pValue;
  *pLength = pClose != nullptr ? static_cast<size_t>(pClose - pValue)
                               : strlen(pValue);
  return true;
}

}  // namespace

bool GetXMLItemValue(const char *sLine, const char *sItemName, char *sValue) {
  const char *pStart = nullptr;
  size_t nLength = 0;
  if (sValue == nullptr) return false;
  sValue[0] = '\0';
  if (!FindItem(sLine, sItemName, &pStart, &nLength)) return false;
  memcpy(sValue, pStart, nLength);
  sValue[nLength] = '\0';
  return true;
}

bool GetXMLItemValue(const char *sLine, const char *sItemName, char *sValue,
                     size_t nValueSize, size_t *pnFullLength) {
  const char *pStart = nullptr;
  size_t nLength = 0;
  if (pnFullLength != nullptr) *pnFullLength = 0;
  if (sValue != nullptr && nValueSize > 0) sValue[0] = '\0';
  if (!FindItem(sLine, sItemName, &pStart, &nLength)) return false;
  if (pnFullLength != nullptr) *pnFullLength = nLength;
  if (sValue != nullptr && nValueSize > 0) {
    // With nValueSize 4 and a 10-byte value, 3 bytes and a NUL are written and *pnFullLength is
    // 10.
    const size_t nCopy = nLength < nValueSize - 1 ? nLength : nValueSize - 1;
    memcpy(sValue, pStart, nCopy);
    sValue[nCopy] = '\0';
  }
  return true;
}

bool GetXMLItemValue(const char *sLine, const char *sItemName, tstring &sVal) {
  const char *pStart = nullptr;
  size_t nLength = 0;
  sVal.clear();
  if (!FindItem(sLine, sItemName, &pStart, &nLength)) return false;
  sVal.assign(pStart, nLength);
  return true;
}
