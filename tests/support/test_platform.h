// The test support's one platform seam: what the helpers need from the
// system in a form that differs between POSIX and Windows.
#ifndef ORVIK_TEST_PLATFORM_H
#define ORVIK_TEST_PLATFORM_H

#include <string>

#include "SocketPlatform.h"

namespace orvik_test {

// shutdown() of both directions (SHUT_RDWR; SD_BOTH on Windows).
extern const int kShutdownBoth;

// TCP segments with data that the connection s has received so far, or -1
// where the system does not tell (Windows).
int DataSegmentsIn(SOCKET s);

// Makes a new folder from pattern, whose last six characters are XXXXXX and
// are replaced by the folder's unique part. The folder's path, or "" when it
// cannot be made.
std::string MakeTempDir(const std::string &pattern);

// Converts in between the encodings "GBK" and "UTF-8". False when the text
// cannot be converted; *pnFailedAt is then the offset of the failing byte
// when it is known (else in.size()).
bool ConvertText(const char *to, const char *from, const std::string &in,
                 std::string *pOut, size_t *pnFailedAt);

// Whether "\\" separates folders in a path (Windows), and whether a file that
// is open can be removed (POSIX).
extern const bool kBackslashSeparates;
extern const bool kCanRemoveOpenFile;

// Whether LimitAddressSpace works here (POSIX: yes; Windows: no).
extern const bool kCanLimitAddressSpace;

// Limits this process's address space to what it maps now plus nExtraBytes,
// so that larger allocations fail. False when the limit cannot be set.
bool LimitAddressSpace(size_t nExtraBytes);

}  // namespace orvik_test

#endif  // ORVIK_TEST_PLATFORM_H
