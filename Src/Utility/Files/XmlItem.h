// XML item lookup: GetXMLItemValue.
//
// Pulls the text of one named element out of XML-like text by plain
// substring search, with no parser:
//   - the opening key is the name followed by ">" (no "<" in front), and its
//     first occurrence in sLine counts (bytes compared exactly);
//   - the value runs from right after the opening key to the first "</" +
//     name at or after that point ("</Portx" also ends Port), or to the end of
//     sLine when there is none;
//   - the value is copied byte for byte: no trimming, no entity decoding.
// Consequences callers see: "MyPort>" holds the key "Port>", an opening tag
// with attributes is not found, nested elements of one name end at the first
// closing key, and a name in another letter case is not found.
//
// Results: true when the item was found. When it is not found (also for null
// arguments and for item names of 254 bytes or more, which the lookup does
// not support) the result is false and the output is the empty text.
// All forms are thread-safe and allocate nothing that outlives the call.
#ifndef ORVIK_UTILITY_XMLITEM_H
#define ORVIK_UTILITY_XMLITEM_H

#include <cstddef>

#include "../UtilityExport.h"
#include "../UtilityTypes.h"

// Longest item name the lookup accepts, in bytes.
#define XML_ITEM_NAME_MAX 253

// Unbounded buffer form, kept for existing callers.
// REQUIRES: sValue holds the longest value it can meet plus the NUL.
UTILITY_API bool GetXMLItemValue(const char *sLine, const char *sItemName,
                                 char *sValue);

// Bounded buffer form: never writes more than nValueSize bytes, NUL included.
// A longer value is cut to nValueSize - 1 bytes (still reported as found);
// nValueSize 0 writes nothing. When pnFullLength is given it receives the
// value's full length in bytes, so a caller can tell a cut value.
UTILITY_API bool GetXMLItemValue(const char *sLine, const char *sItemName,
                                 char *sValue, size_t nValueSize,
                                 size_t *pnFullLength = nullptr);

// Text form.
UTILITY_API bool GetXMLItemValue(const char *sLine, const char *sItemName,
                                 tstring &sVal);

#endif  // ORVIK_UTILITY_XMLITEM_H
