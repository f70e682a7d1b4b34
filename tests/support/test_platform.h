// The test support's one platform seam: what the helpers need from the
// system in a form that differs between POSIX and Windows.
#ifndef ORVIK_TEST_PLATFORM_H
#define ORVIK_TEST_PLATFORM_H

#include <time.h>

#include <functional>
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

// Whether the tests run under an emulator (a cross build's, qemu-user). It
// takes some system calls without doing what they ask: address-space limits,
// madvise, the TCP_INFO socket option.
extern const bool kUnderEmulator;

// Whether LimitAddressSpace works here (POSIX: yes; Windows and POSIX under
// an emulator: no).
extern const bool kCanLimitAddressSpace;

// Whether paths longer than 260 bytes can be made and opened (POSIX: yes;
// Windows: no, without long-path support).
extern const bool kLongPathsWork;

// Whether TZ may hold a POSIX rule for daylight saving (as
// "EST5EDT,M3.2.0,M11.1.0"). The Windows C runtime reads only a zone's name
// and offset from TZ.
extern const bool kTzTakesDaylightRules;

// Makes the folder path (mode 0755 on POSIX). True on success.
bool MakeFolder(const std::string &path);

// Whether MakeSymlink works here (POSIX: yes; Windows: no, making links needs
// a privilege there). Tests of links skip themselves when false.
extern const bool kCanMakeSymlinks;

// Makes link a symbolic link to target. False when it cannot.
bool MakeSymlink(const std::string &target, const std::string &link);

// Whether a folder entry named path exists; a link is not followed.
bool EntryExists(const std::string &path);

// A pipe with binary ends: fds[0] reads, fds[1] writes. False on failure.
bool MakePipe(int fds[2]);

// Makes a write to a pipe without reader fail instead of ending the process
// (ignores SIGPIPE on POSIX; Windows has no such signal).
void IgnoreBrokenPipes();

// Sets the environment variable name to value, or removes it when value is
// null.
void SetEnvironment(const char *name, const char *value);

// The time_t of a broken-down UTC time, normalising out-of-range fields
// (timegm).
time_t UtcTime(struct tm *pTm);

// Limits this process's address space to what it maps now plus nExtraBytes,
// so that larger allocations fail. False when the limit cannot be set.
bool LimitAddressSpace(size_t nExtraBytes);

// Whether RunAsUnprivilegedUser can run code as a user whom permission bits
// stop: true when this process is root on POSIX, false elsewhere.
bool CanRunAsUnprivilegedUser();

// The exit code RunAsUnprivilegedUser gives when its child could not become
// the unprivileged user.
extern const int kCannotDropPrivileges;

// Runs run() in a forked child that first gives up root for the user and group
// 65534 ("nobody"), without supplementary groups, and ends with run()'s result
// as its exit code (0 to 255). Returns that code, kCannotDropPrivileges when
// the child could not take that user, or -1 when no child ran or it did not
// exit normally. The child makes no test assertions count: run() reports only
// through its result. REQUIRES: CanRunAsUnprivilegedUser().
int RunAsUnprivilegedUser(const std::function<int()> &run);

}  // namespace orvik_test

#endif  // ORVIK_TEST_PLATFORM_H
