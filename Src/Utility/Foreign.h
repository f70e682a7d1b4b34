// Transliterated foreign names.
#ifndef ORVIK_UTILITY_FOREIGN_H
#define ORVIK_UTILITY_FOREIGN_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_FOREIGN_H
