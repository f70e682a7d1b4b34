/*
 * Defines, only when the header sets ORVIK_UTILITY_OWN_CRT_STRINGS, the Windows runtime string
 * helpers; each edits the caller's buffer in place and returns it.
 */
#include "global_linux.h"

#if defined(ORVIK_UTILITY_OWN_CRT_STRINGS)

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

char *strupr(char *_src) {
  // The unsigned char cast keeps bytes 0x80 to 0xFF valid arguments for toupper.
  for (char *p = _src; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return _src;
}

char *strlwr(char *_src) {
  for (char *p = _src; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return _src;
}

char *itoa(int value, char *str, int radix) {
  if (radix == 8) {
    // Printed as unsigned, so -1 gives "37777777777"; in hex, "ffffffff".
    std::sprintf(str, "%o", static_cast<unsigned int>(value));
  } else if (radix == 16) {
    std::sprintf(str, "%x", static_cast<unsigned int>(value));
  } else {
    std::sprintf(str, "%d", value);
  }
  return str;
}

char *strrev(char *szt) {
  std::reverse(szt, szt + std::strlen(szt));
  return szt;
}

#endif  // ORVIK_UTILITY_OWN_CRT_STRINGS
