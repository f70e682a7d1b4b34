// The utility library: logging, files, GB2312 text analysis, strings.
// Include this one header; each topic lives in its own header behind it.
#ifndef ORVIK_UTILITY_H
#define ORVIK_UTILITY_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#include "Log.h"
#include "ReadFile.h"
#include "XmlItem.h"

#include "CharClass.h"
#include "ChineseNum.h"
#include "DayYear.h"
#include "Foreign.h"
#include "PlaceSuffix.h"
#include "Sentence.h"
#include "CodeTable.h"

#endif  // ORVIK_UTILITY_H
