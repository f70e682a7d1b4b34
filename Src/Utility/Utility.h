// The utility library: files, logs and time; GB2312 text analysis; strings,
// hashes and sorted lists. Include this one header; each domain has a lead
// header in its folder that states its conventions, and each topic its own
// header behind it.
#ifndef ORVIK_UTILITY_H
#define ORVIK_UTILITY_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#include "Files/FileUtility.h"
#include "Time/TimeUtility.h"
#include "Chinese/ChineseUtility.h"
#include "Strings/StringUtility.h"

#endif  // ORVIK_UTILITY_H
