// Chinese numerals and number words.
#ifndef ORVIK_UTILITY_CHINESENUM_H
#define ORVIK_UTILITY_CHINESENUM_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_CHINESENUM_H
