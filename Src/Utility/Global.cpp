/*
 * Storage for the default log directory and last-error text, read back by GetLastErrorMsg.
 */
#include "Global.h"

tstring g_sLogPath;
tstring g_sLastErrorMessage;

const char *GetLastErrorMsg() { return g_sLastErrorMessage.c_str(); }
