// XML item lookup: GetXMLItemValue.
#ifndef ORVIK_UTILITY_XMLITEM_H
#define ORVIK_UTILITY_XMLITEM_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_XMLITEM_H
