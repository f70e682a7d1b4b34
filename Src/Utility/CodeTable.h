// GB2312 code-table generators.
#ifndef ORVIK_UTILITY_CODETABLE_H
#define ORVIK_UTILITY_CODETABLE_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_CODETABLE_H
