// Sentence boundaries and delimiters.
#ifndef ORVIK_UTILITY_SENTENCE_H
#define ORVIK_UTILITY_SENTENCE_H

#include "UtilityExport.h"
#include "UtilityTypes.h"

#endif  // ORVIK_UTILITY_SENTENCE_H
