// Where the tests find their data, and small file helpers for fixtures.
#ifndef ORVIK_TEST_PATHS_H
#define ORVIK_TEST_PATHS_H

#include <functional>
#include <string>
#include <vector>

namespace orvik_test {

// Folder of the reference QuickLZ blocks (NAME.in / NAME.qlz, MANIFEST.tsv).
std::string VectorsDir();
// Top of the source tree and of the build tree.
std::string SourceDir();
std::string BinaryDir();

// Whole file as bytes; fails the current test when it cannot be read.
std::string ReadBinaryFile(const std::string &path);
// Whole file as bytes, or "" when it cannot be read, without failing the test:
// for files that may rightly be missing (a day log nothing was written to).
std::string ReadFileIfAny(const std::string &path);
void WriteBinaryFile(const std::string &path, const std::string &bytes);

// Whether file permission bits stop this process: false when it may open a
// file whose permissions are all cleared (root, a capability that overrides
// them, or Windows, where clearing them only makes the file read-only).
bool PermissionsAreEnforced();

// One expectation of a test of permission bits: what must hold, in words for
// the failure message, and the check, which must not make test assertions
// (they do not count when it runs in a child process).
struct PermissionCheck {
  std::string sWhat;
  std::function<bool()> holds;
};

// Whether RunPermissionChecks can run here: permission bits stop this process,
// or it is root on POSIX and can run the checks as an unprivileged user. Tests
// of unreadable files skip themselves when false (Windows).
bool PermissionChecksCanRun();

// Runs checks in order where permission bits stop the code under test: in this
// process when they stop it, else in a child process as the user 65534 after
// opening folder (the fixture folder; its parents must let everyone through)
// to everyone. Records a test failure naming each check that does not hold
// (from a child: the first that does not), or why the child could not run.
// REQUIRES: PermissionChecksCanRun().
void RunPermissionChecks(const std::string &folder, const std::vector<PermissionCheck> &checks);

// Names of the reference cases, in MANIFEST.tsv order.
std::vector<std::string> VectorNames();

// A fresh empty folder under the system's temporary folder, removed by the
// destructor with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fresh TempDir made the working directory while the object lives, for code
// that writes into the working directory. The destructor changes back to the
// previous working directory (a test failure when it cannot), then removes the
// folder. When entered() is false the working directory is unchanged and a
// test failure was recorded; fixtures check it with ASSERT_TRUE.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir &) = delete;
  ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;
  bool entered() const { return entered_; }
  const std::string &path() const { return dir_.path(); }
  std::string File(const std::string &name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  std::string saved_;
  bool entered_ = false;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_PATHS_H
