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
void WriteBinaryFile(const std::string &path, const std::string &bytes);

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

}  // namespace orvik_test

#endif  // ORVIK_TEST_PATHS_H
