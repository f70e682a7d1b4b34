// Day and year numbers.
#ifndef ORVIK_UTILITY_DAYYEAR_H
#define ORVIK_UTILITY_DAYYEAR_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_DAYYEAR_H
