// Process-wide texts of the utility library.
#ifndef ORVIK_UTILITY_GLOBAL_H
#define ORVIK_UTILITY_GLOBAL_H

#include "UtilityTypes.h"

// Default log directory: empty until the first log line without a directory,
// then the working directory of that moment, kept for the life of the process.
// Logging reads and fills it under its own lock; code that assigns it (tests
// pointing the default elsewhere) must not do so while other threads log.
extern tstring g_sLogPath;

// Text of the last error: empty from load to unload, since no routine of the
// library stores a message here. Internal to the library (not exported); no
// lock guards it.
extern tstring g_sLastErrorMessage;

// The C string of g_sLastErrorMessage: "", since no routine of the library
// stores a message, unless the program stored one there itself. Valid until
// the message changes or the library is unloaded. Internal, like the text.
const char *GetLastErrorMsg();

#endif  // ORVIK_UTILITY_GLOBAL_H
