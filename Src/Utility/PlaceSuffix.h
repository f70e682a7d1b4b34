// Place-name suffix split.
#ifndef ORVIK_UTILITY_PLACESUFFIX_H
#define ORVIK_UTILITY_PLACESUFFIX_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_PLACESUFFIX_H
