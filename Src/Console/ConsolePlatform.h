// The console's platform seam (its paths use the utility library's
// UtilityPlatform.h). ConsolePlatformPosix.cpp and ConsolePlatformWin.cpp
// hold the two forms of the calls declared here; a build compiles one.
#ifndef ORVIK_CONSOLE_CONSOLEPLATFORM_H
#define ORVIK_CONSOLE_CONSOLEPLATFORM_H

#include <stdio.h>

namespace console_platform {

// Makes fp write its bytes unchanged: a Windows console stream in text mode
// would turn every line feed of a reply into CR LF, so it is switched to
// binary mode there (nothing to do on POSIX).
void WriteBytesUnchanged(FILE *fp);

// Whether fp is a terminal.
bool IsTerminal(FILE *fp);

// Ctrl-C as an event instead of the end of the program (POSIX): once
// CatchInterrupts() succeeded, each SIGINT writes a byte to a pipe whose
// reading end InterruptFd() gives, to be polled or handed to
// orvik_query_cancellable as its cancel descriptor. TakeInterrupts() empties
// the pipe and tells whether anything had arrived. ReleaseInterrupts() gives
// SIGINT back its default action and closes the pipe. Where interrupts are
// not caught (Windows, or a pipe that cannot be made), CatchInterrupts()
// returns false, InterruptFd() is -1 and Ctrl-C ends the program as usual.
// Not thread-safe: the console's main thread calls these.
bool CatchInterrupts();
int InterruptFd();
bool TakeInterrupts();
void ReleaseInterrupts();

}  // namespace console_platform

#endif  // ORVIK_CONSOLE_CONSOLEPLATFORM_H
