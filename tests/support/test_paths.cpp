#include "test_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_platform.h"

namespace orvik_test {

std::string VectorsDir() { return ORVIK_VECTORS_DIR; }
std::string SourceDir() { return ORVIK_SOURCE_DIR; }
std::string BinaryDir() { return ORVIK_BINARY_DIR; }

std::string ReadBinaryFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadFileIfAny(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBinaryFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  std::ifstream in(VectorsDir() + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

bool PermissionsAreEnforced() {
  TempDir dir;
  const std::string path = dir.File("locked");
  WriteBinaryFile(path, "x");
  if (chmod(path.c_str(), 0) != 0) return false;
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return true;
  fclose(fp);
  return false;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "orvik_test_XXXXXX").string();
  path_ = MakeTempDir(pattern);
  if (path_.empty()) ADD_FAILURE() << "cannot make a folder like " << pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedWorkDir::ScopedWorkDir() {
  if (dir_.path().empty()) return;  // TempDir reported the failure
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    ADD_FAILURE() << "getcwd failed";
    return;
  }
  saved_ = cwd;
  if (chdir(dir_.path().c_str()) != 0) {
    ADD_FAILURE() << "cannot change to " << dir_.path();
    return;
  }
  entered_ = true;
}

ScopedWorkDir::~ScopedWorkDir() {
  if (!entered_) return;
  EXPECT_EQ(0, chdir(saved_.c_str())) << "cannot change back to " << saved_;
}

}  // namespace orvik_test
