#include "ConsolePlatform.h"

#include <fcntl.h>
#include <io.h>

namespace console_platform {

void WriteBytesUnchanged(FILE *fp) { _setmode(_fileno(fp), _O_BINARY); }

bool IsTerminal(FILE *fp) { return fp != nullptr && _isatty(_fileno(fp)) != 0; }

// Ctrl-C keeps its default action on Windows: it ends the program.
bool CatchInterrupts() { return false; }
int InterruptFd() { return -1; }
bool TakeInterrupts() { return false; }
void ReleaseInterrupts() {}

}  // namespace console_platform
