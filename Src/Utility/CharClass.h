// GB2312 / UTF-8 character readers and whole-string character classes.
#ifndef ORVIK_UTILITY_CHARCLASS_H
#define ORVIK_UTILITY_CHARCLASS_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_CHARCLASS_H
