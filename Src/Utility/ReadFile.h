// Whole-file reader: CReadFile and the free ReadFile functions.
#ifndef ORVIK_UTILITY_READFILE_H
#define ORVIK_UTILITY_READFILE_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_READFILE_H
