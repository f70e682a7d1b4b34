// Where the tests find their data, and small file helpers for fixtures.
#ifndef ORVIK_TEST_PATHS_H
#define ORVIK_TEST_PATHS_H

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
// them, or Windows, where clearing them only makes the file read-only). Tests of unreadable files skip themselves when false.
bool PermissionsAreEnforced();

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
