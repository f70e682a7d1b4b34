// The console's platform seam (its paths use the utility library's
// UtilityPlatform.h): a Windows console stream in text mode would turn every
// line feed of a reply into CR LF, so the output stream is switched to
// binary mode there and the reply's bytes reach the reader unchanged, as on
// POSIX.
#ifndef ORVIK_CONSOLE_CONSOLEPLATFORM_H
#define ORVIK_CONSOLE_CONSOLEPLATFORM_H

#include <stdio.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// Makes fp write its bytes unchanged (nothing to do on POSIX).
inline void WriteBytesUnchanged(FILE *fp) {
#ifdef _WIN32
  _setmode(_fileno(fp), _O_BINARY);
#else
  (void)fp;
#endif
}

#endif  // ORVIK_CONSOLE_CONSOLEPLATFORM_H
